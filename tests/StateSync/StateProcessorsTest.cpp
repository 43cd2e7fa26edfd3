// The state processors: one table row per state identifier with the bytes it
// must change and nothing else, the processor hash against sha256sum, and
// the edge and hostile cases of the payloads.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>

#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "StateSync/FixedFormProcessors.h"
#include "StateSync/StateProcessors.h"
#include "StateSync/WorldState.h"
#include "platform/MessageBox.h"
#include "support/TestSupport.h"

namespace {

using StateSync::WorldRecord;
using StateSync::WorldState;

// Little-endian bytes built by hand, as the published layouts give them.
struct P {
  // Grows with each call, since the chained methods append here and return the object itself, so a
  // payload reads from left to right in byte order.
  std::string b;
  template <class T>
  P& Raw(T v) {
    // Copies the value's memory as it stands, so the type alone sets the width, and the bytes come
    // out little-endian because the host is.
    b.append(reinterpret_cast<const char*>(&v), sizeof v);
    return *this;
  }
  P& I(int32_t v) { return Raw(v); }
  P& U(uint32_t v) { return Raw(v); }
  P& F(float v) { return Raw(v); }
  P& D(double v) { return Raw(v); }
  // A flag takes one byte, exactly 1 or 0, whatever the size of bool.
  P& B(bool v) { return Raw<uint8_t>(v ? 1 : 0); }
  P& U8(uint8_t v) { return Raw(v); }
  P& U16(uint16_t v) { return Raw(v); }
  P& Q(uint64_t v) { return Raw(v); }
  P& L(int64_t v) { return Raw(v); }
  // A string is a 32-bit length and then its characters without a terminator: S("geo") gives 3, 0,
  // 0, 0, 'g', 'e', 'o', seven bytes.
  P& S(const std::string& text) {
    I(static_cast<int32_t>(text.size()));
    b += text;
    return *this;
  }
  // Consecutive values instead of equal ones, so that a swapped or shifted element shows up: Fs(3,
  // 1) gives 1.0, 2.0, 3.0.
  P& Fs(int n, float first) {
    for (int i = 0; i < n; ++i) F(first + float(i));
    return *this;
  }
  P& Is(int n, int32_t first) {
    for (int i = 0; i < n; ++i) I(first + i);
    return *this;
  }
  // Adds no length, unlike S. A literal passed here becomes a string that ends at its first zero
  // byte, so bytes containing zeros have to arrive as a std::string of known size.
  P& Bytes(const std::string& bytes) {
    b += bytes;
    return *this;
  }
  // Lets a finished chain stand wherever a string is expected, as in the rows and in RecordFile.
  operator std::string() const { return b; }
};

// Builds the value of a section that holds one string per user: the count 32, then every slot in
// order, with the unset ones as a bare zero length. UserStrings(3, "geo") is 4 + 31 * 4 + 7 = 135
// bytes.
std::string UserStrings(size_t u, const std::string& text) {
  P p;
  p.I(32);
  for (size_t i = 0; i < 32; ++i) p.S(i == u ? text : "");
  return p;
}

// Bytes expected in the fixed-size record from this offset on. They overwrite as many bytes as
// they hold, so the record keeps its length.
struct RecordChange {
  size_t offset;
  std::string bytes;
};
// Sections vary in size, so a change to one is given as its complete new value and not as a patch
// at an offset.
struct SectionChange {
  size_t index;
  std::string bytes;  // the section's whole value
};
// One identifier with its input and everything it may alter. The payload leaves out the
// identifier, which RecordFile puts in front; whatever is not listed under record, sections, audio
// or image must stay as it was.
struct Row {
  uint32_t id;
  char scope;  // 'G' or 'U'
  std::string payload;
  std::vector<RecordChange> record;
  std::vector<SectionChange> sections;
  bool audio = false;  // user-audio block 3
  bool image = false;  // supplemental image
};

// The user slot of the per-user rows. It is not zero, so a processor that ignores the slot or uses
// a wrong stride writes to a visibly different offset.
constexpr int32_t u3 = 3;

std::vector<Row> Rows() {
  // The two matrices hold 1 to 16 and 20 to 35, with no value in common, so a row that carries
  // both shows if they are exchanged.
  const std::string m1 = P().Fs(16, 1.0f), m2 = P().Fs(16, 20.0f);
  const std::string arrow =
      P().Fs(4, 1).Fs(4, 5).F(0.25f).F(0.75f).Is(4, 1).Is(4, 5).F(9).F(1).F(2).I(42);
  const std::string box = P().Fs(4, 1).Fs(4, 5).Is(4, 1).Is(4, 5).F(0.5f).I(-3);
  const std::string stroke = P().Is(8, 1).F(2.5f);
  const std::string mask = P().Fs(4, 1).U(7).Fs(16, 10);
  // Ten floats, a 16-bit value and two 32-bit ones make 40 + 2 + 8 = 50 bytes, the size of the
  // blank entries used for the other slots below.
  const std::string node = P().Fs(10, 1).U16(3).I(4).I(5);
  std::string nodes = P().I(32);
  // The payload carries a single node, but the section holds all 32, so the expected value is 31
  // zeroed entries around the one at slot 3.
  for (int i = 0; i < 32; ++i) nodes += i == 3 ? node : std::string(50, '\0');
  const std::string graph =
      P().I(2).I(1).L(9).L(9).I(4).Fs(3, 1).U16(1).I(1).L(9).L(10).I(1).L(5).L(5).L(9).Is(3, 7).U16(
          2);
  // Four data bytes follow the header, matching the 4 * 1 * 1 it announces.
  const std::string raster = P().I(0).I(4).I(1).I(1).Bytes("\x01\x02\x03\x04");
  // 16 + 49 = 65 characters with no length in front. Written at 7750 they end just before 7815,
  // where the row for 251 starts.
  const std::string hash = std::string("0123456789abcdef") + std::string(49, 'z');
  // The count leads the payload but is not stored: the row expects substr(4), 160 bytes from 136
  // up to 296, where the per-user matrices of 204 begin.
  std::string tenPlanes = P().I(10).Fs(40, 0.5f);
  // As with the planes, the four count bytes are dropped and the ten values land at 8210 to 8219.
  std::string tenChannels = P().I(10).Bytes("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a");
  auto rec = [](size_t offset, std::string bytes) {
    return std::vector<RecordChange>{{offset, bytes}};
  };
  auto sec = [](size_t index, std::string bytes) {
    return std::vector<SectionChange>{{index, bytes}};
  };
  // Wraps an element as a list of one. Some rows, such as 512 and 516, send a bare element and
  // expect it in the section behind a count of 1.
  auto one = [](const std::string& element) { return P().I(1).Bytes(element).b; };
  // Per-user offsets are written as base plus stride times slot: 204 puts slot 3 at 296 + 64 * 3 =
  // 488. Where 32 flags share one word, as in 228, 239 and 240, setting slot 3 gives bit 3, hence
  // U(8). The rows assume a new WorldState; values that merge with older contents are tested
  // separately.
  return {
      {201, 'G', m1, rec(4, m1), {}},
      {202, 'G', m1, rec(68, m1), {}},
      {500, 'G', P().S("p.vlp"), {}, sec(0, P().S("p.vlp"))},
      {501, 'G', P().S("a.vlp"), {}, sec(1, P().S("a.vlp"))},
      {203, 'G', tenPlanes, rec(136, tenPlanes.substr(4)), {}},
      {204, 'U', P().I(u3).Bytes(m1), rec(296 + 64 * 3, m1), {}},
      {205, 'U', P().I(u3).Bytes(m1).Bytes(m2), {{2344 + 192, m1}, {4392 + 192, m2}}, {}},
      {504,
       'U',
       P().I(u3).S("left").S("right"),
       {},
       {{4, UserStrings(3, "left")}, {5, UserStrings(3, "right")}}},
      {505, 'U', P().I(u3).S("geo"), {}, sec(6, UserStrings(3, "geo"))},
      {400, 'U', P().I(u3).D(2.5).I(4).Bytes("\x01\x02\x03\x04"), {}, {}, true},
      {214, 'G', P().I(77), rec(6496, P().I(77)), {}},
      {215, 'G', P().Fs(6, 1), rec(6500, P().Fs(6, 1)), {}},
      {206, 'G', P().I(5), rec(6440, P().I(5)), {}},
      {502, 'G', P().S("{s}"), {}, sec(2, P().S("{s}"))},
      {208, 'G', P().I(6), rec(6444, P().I(6)), {}},
      {210, 'G', P().Is(4, 1), rec(6448, P().Is(4, 1)), {}},
      {212, 'G', P().I(7), rec(6464, P().I(7)), {}},
      {522, 'G', P().S("ph"), {}, sec(21, P().S("ph"))},
      {207, 'G', P().I(8), rec(6468, P().I(8)), {}},
      {503, 'G', P().S("{t}"), {}, sec(3, P().S("{t}"))},
      {209, 'G', P().I(9), rec(6472, P().I(9)), {}},
      {211, 'G', P().Is(4, 5), rec(6476, P().Is(4, 5)), {}},
      {213, 'G', P().I(10), rec(6492, P().I(10)), {}},
      {523, 'G', P().S("aph"), {}, sec(24, P().S("aph"))},
      {520, 'G', raster, {}, sec(22, raster)},
      {521, 'G', raster, {}, sec(23, raster)},
      {506, 'G', one(P().Fs(3, 1).I(5).I(6)), {}, sec(7, one(P().Fs(3, 1).I(5).I(6)))},
      {507, 'G', P().I(1).I(4).I(9), {}, sec(8, P().I(1).I(4).I(9))},
      {508, 'G', one(arrow), {}, sec(9, one(arrow))},
      {509, 'G', one(box), {}, sec(10, one(box))},
      {510, 'U', P().I(u3).S("Ann"), {}, sec(11, UserStrings(3, "Ann"))},
      {511, 'U', P().I(u3).S("Lab"), {}, sec(12, UserStrings(3, "Lab"))},
      {218, 'U', P().I(u3).I(0x11223344), rec(6684 + 12, P().I(0x11223344)), {}},
      {216, 'G', m1, rec(6556, m1), {}},
      {217, 'G', m1, rec(6620, m1), {}},
      {512, 'G', stroke, {}, sec(13, one(stroke))},
      {219, 'G', P().B(true), rec(6812, P().B(true)), {}},
      {220, 'U', P().U(0x12345678), rec(6813, P().U(0x12345678)), {}},
      {700, 'G', P().S("i.png").Q(3).Bytes("abc"), {}, {}, false, true},
      {513, 'G', one(P().Fs(10, 1)), {}, sec(14, one(P().Fs(10, 1)))},
      {514, 'G', one(one(P().Fs(5, 1))), {}, sec(15, one(one(P().Fs(5, 1))))},
      {527, 'G', one(P().Fs(3, 1).S("lbl").F(2)), {}, sec(28, one(P().Fs(3, 1).S("lbl").F(2)))},
      {530,
       'G',
       one(P().I(2).Fs(3, 1).S("ll").F(2).Fs(3, 4)),
       {},
       sec(31, one(P().I(2).Fs(3, 1).S("ll").F(2).Fs(3, 4)))},
      {528, 'G', P().S("sel"), {}, sec(29, P().S("sel"))},
      {515, 'G', P().I(1).S("tag").F(0.5f), {}, sec(16, P().I(1).S("tag").F(0.5f))},
      {221, 'G', P().F(0.25f), rec(6817, P().F(0.25f)), {}},
      {517, 'G', one(P().Fs(4, 1)), {}, sec(18, one(P().Fs(4, 1)))},
      {518, 'G', one(P().Fs(2, 1)), {}, sec(19, one(P().Fs(2, 1)))},
      {222, 'U', P().I(u3).U8(7), rec(6821 + 3, P().U8(7)), {}},
      {223, 'U', P().I(u3).D(1.5).B(true), {{6853 + 48, P().D(1.5)}, {6861 + 48, P().B(true)}}, {}},
      {224, 'G', P().B(false), rec(7365, P().B(false)), {}},
      {251, 'G', P().U8(3), rec(7815, P().U8(3)), {}},
      {252, 'G', P().U8(4), rec(7816, P().U8(4)), {}},
      {225, 'G', P().I(5), rec(7366, P().I(5)), {}},
      {226, 'G', P().U8(2), rec(7370, P().U8(2)), {}},
      {231, 'G', P().U16(0x0203), rec(7416, P().U16(0x0203)), {}},
      {232, 'G', m1, rec(7418, m1), {}},
      {227, 'U', P().I(u3).B(true), rec(7371 + 3, P().B(true)), {}},
      {228, 'U', P().I(u3).B(true), rec(7403, P().U(8)), {}},
      {229, 'U', P().D(6.5), rec(7407, P().D(6.5)), {}},
      {230, 'G', P().B(true), rec(7415, P().B(true)), {}},
      {235, 'G', P().F(0.5f), rec(7506, P().F(0.5f)), {}},
      {236, 'G', P().B(false), rec(7510, P().B(false)), {}},
      {516, 'G', mask, {}, sec(17, one(mask))},
      {519, 'G', P().S("m").Bytes(m1), {}, sec(20, P().I(1).S("m").Bytes(m1))},
      {233, 'G', P().Fs(3, 1), rec(7482, P().Fs(3, 1)), {}},
      {234, 'G', P().Fs(3, 4), rec(7494, P().Fs(3, 4)), {}},
      {237, 'G', m1, rec(7512, m1), {}},
      {238, 'G', P().Is(4, 1), rec(7576, P().Is(4, 1)), {}},
      {258, 'G', P().U8(5), rec(7511, P().U8(5)), {}},
      {239, 'U', P().I(u3).B(true), rec(7592, P().U(8)), {}},
      {240, 'U', P().I(u3).B(true), rec(7596, P().U(8)), {}},
      {260, 'U', P().I(u3).U8(6), rec(8139 + 3, P().U8(6)), {}},
      {261, 'U', P().I(u3).U8(7), rec(8107 + 3, P().U8(7)), {}},
      {241, 'G', P().B(true), rec(7600, P().B(true)), {}},
      {242, 'G', P().B(true), rec(7733, P().B(true)), {}},
      {243, 'G', P().F(0.125f), rec(7734, P().F(0.125f)), {}},
      {244, 'G', P().U(11), rec(7738, P().U(11)), {}},
      {245, 'G', P().U(12), rec(7742, P().U(12)), {}},
      {246, 'G', P().B(true), rec(7746, P().B(true)), {}},
      {247, 'G', P().B(true), rec(7747, P().B(true)), {}},
      {248, 'G', P().U8(24), rec(7748, P().U8(24)), {}},
      {249, 'G', P().U8(30), rec(7749, P().U8(30)), {}},
      {524,
       'G',
       P().I(1).I(3).Is(3, 1).I(1).I(2).Fs(3, 1),
       {},
       sec(25, P().I(1).I(3).Is(3, 1).I(1).I(2).Fs(3, 1))},
      {250, 'G', hash, rec(7750, hash), {}},
      {533, 'G', graph, {}, sec(34, graph)},
      {253, 'U', P().I(u3).U8(2), rec(7817 + 3, P().U8(2)), {}},
      {525, 'U', P().I(u3).S("url"), {}, sec(26, UserStrings(3, "url"))},
      {526, 'G', P().I(u3).Bytes(node), {}, sec(27, nodes)},
      {262, 'G', P().B(true), rec(7849, P().B(true)), {}},
      {254, 'U', P().I(u3).I(-5), rec(7850 + 12, P().I(-5)), {}},
      {255, 'G', m1, rec(7978, m1), {}},
      {256, 'G', P().B(true), rec(8042, P().B(true)), {}},
      {257, 'G', m2, rec(8043, m2), {}},
      {259, 'G', P().I(61), rec(7601, P().I(61)), {}},
      {529, 'G', P().I(1).U16(5).U(6), {}, sec(30, P().I(1).U16(5).U(6))},
      {531, 'G', P().S("mesh"), {}, sec(32, P().I(1).S("mesh"))},
      {532, 'G', P().S("mesh").F(0.5f), {}, sec(33, P().I(1).S("mesh").F(0.5f))},
      {263, 'G', P().B(true), rec(8171, P().B(true)), {}},
      {264, 'U', P().I(u3).F(0.5f), rec(7605 + 12, P().F(0.5f)), {}},
      {265, 'U', P().I(u3).U8(2), rec(8172 + 3, P().U8(2)), {}},
      {266, 'G', P().B(true), rec(8204, P().B(true)), {}},
      {267, 'G', P().U(0x55), rec(8205, P().U(0x55)), {}},
      {268, 'G', P().B(true), rec(8209, P().B(true)), {}},
      {269, 'G', tenChannels, rec(8210, tenChannels.substr(4)), {}},
  };
}

// Puts the four identifier bytes ahead of the payload, the form ProcessState reads, so positions
// in these files count from the identifier. The local string is gone on return, which is why the
// file is built on a copy.
SB::FileHandle RecordFile(uint32_t id, const std::string& payload) {
  std::string bytes = P().U(id).Bytes(payload);
  return SB::FileHandle(new SB::MemoryFileCopy(bytes.data(), bytes.size()), "update");
}

std::string Section(const WorldState& state, size_t index) {
  const StateSync::StateSlotTable& t = state.GetSlots();
  // Built from pointer and size, because sections contain zero bytes that would end a C string
  // early.
  return std::string(t.sections.GetPointerConst() + t.offsets[index], t.SectionSize(index));
}

// A deep copy of the parts of a WorldState that the tests compare. Holding strings and not
// pointers, it keeps the old contents while the state is changed. The new-state flag is not
// included, so tests that care about it check it themselves.
struct Saved {
  std::string record, audio, imageName, image;
  std::vector<std::string> sections;
  explicit Saved(const WorldState& s)
      : record(s.GetRecordData(), WorldRecord::kSize),
        audio(s.GetUserAudio().GetPointerConst(), s.GetUserAudio().GetSize()),
        imageName(s.GetSupplementalImageName()),
        image(s.GetSupplementalImage().GetPointerConst(), s.GetSupplementalImage().GetSize()) {
    // Indexes 0 to 34; the rows between them expect a change in each of these sections at least
    // once.
    for (size_t i = 0; i < 35; ++i) sections.push_back(Section(s, i));
  }
};

// Copies the state again and compares part by part with non-fatal checks, so one run reports every
// part that differs.
void ExpectUnchanged(const Saved& before, const WorldState& state) {
  const Saved after(state);
  EXPECT_EQ(after.record, before.record);
  EXPECT_EQ(after.audio, before.audio);
  EXPECT_EQ(after.sections, before.sections);
  EXPECT_EQ(after.imageName, before.imageName);
  EXPECT_EQ(after.image, before.image);
}

TEST(StateProcessors, EveryIdentifierChangesItsBytesAndNothingElse) {
  const std::vector<Row> rows = Rows();
  // Goes up with each row added, together with the count of distinct identifiers at the end. The
  // pair also catches a duplicate: 105 rows with one identifier used twice would leave 104 in the
  // map.
  ASSERT_EQ(rows.size(), 105u);
  std::map<uint32_t, int> seen;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    ++seen[row.id];
    IStateProcessor* processor = StateProcessorRegister::Find(row.id);
    ASSERT_NE(processor, nullptr);
    // The scope decides whether a diverted update is applied, so a processor registered with the
    // wrong one would misbehave only there.
    EXPECT_EQ(processor->IsGlobalState(), row.scope == 'G');

    WorldState state;
    const Saved before(state);
    // Kept in a variable because its position after the call shows how much was read.
    SB::FileHandle record = RecordFile(row.id, row.payload);
    StateProcessorRegister::ProcessState(&state, record, false);
    EXPECT_EQ(record.Tell(), record.GetSize()) << "the whole payload is read";
    EXPECT_TRUE(state.GetIsNewState());
    const Saved after(state);

    // The expected record is the old one with just this row's bytes patched in. Comparing all of
    // it makes a stray write fail at its own offset.
    std::string record1 = before.record;
    for (const RecordChange& change : row.record)
      record1.replace(change.offset, change.bytes.size(), change.bytes);
    for (size_t at = 0; at < WorldRecord::kSize; ++at)
      ASSERT_EQ(after.record[at], record1[at]) << "record byte " << at;
    for (size_t i = 0; i < 35; ++i) {
      // A section the row does not name must equal its old contents, even if a neighbour grew or
      // shrank and moved it within the shared buffer.
      std::string expected = before.sections[i];
      for (const SectionChange& change : row.sections)
        if (change.index == i) expected = change.bytes;
      EXPECT_EQ(after.sections[i], expected) << "section " << i;
    }
    if (row.audio) {
      // A user's block is 2720 bytes: samples from the start, the timestamp as a double at 2712,
      // and zeros wherever the payload gave no samples.
      std::string block(2720, '\0');
      block.replace(0, 4, "\x01\x02\x03\x04");
      const double time = 2.5;
      block.replace(2712, 8, std::string(reinterpret_cast<const char*>(&time), 8));
      std::string audio = before.audio;
      // Slot 3 starts at 3 * 2720 = 8160; the blocks before and after it have to stay as they
      // were.
      audio.replace(3 * 2720, 2720, block);
      EXPECT_EQ(after.audio, audio);
    } else {
      EXPECT_EQ(after.audio, before.audio);
    }
    EXPECT_EQ(after.imageName, row.image ? "i.png" : "");
    EXPECT_EQ(after.image, row.image ? "abc" : "");

    // Cut short anywhere, a payload fails with the stream's error.
    for (size_t cut = 0; cut < row.payload.size(); ++cut) {
      // Each cut gets its own state. The cuts run from 0, where the identifier stands alone, to
      // one byte short of the full payload.
      WorldState target;
      SB::FileHandle shortRecord = RecordFile(row.id, row.payload.substr(0, cut));
      try {
        StateProcessorRegister::ProcessState(&target, shortRecord, false);
        ADD_FAILURE() << "cut at " << cut << " applied";
      } catch (const std::runtime_error& error) {
        // rfind with position 0 can match only at the very start, so this checks the prefix and
        // leaves the rest of the message open.
        EXPECT_EQ(std::string(error.what()).rfind("IO Error", 0), 0u) << error.what();
      }
    }
  }
  EXPECT_EQ(seen.size(), 105u);
}

TEST(StateProcessors, TheHashIsSha256OfTheNamesInTableOrderAndTwelve) {
  const std::string names =
      (VelmoraTest::SourceDir() / "tests" / "StateSync" / "state-names.txt").string();
  // tr joins the names by dropping the line ends, printf adds the characters 12 with no newline,
  // and cut keeps the 64 hex digits of the digest, leaving out the file name column.
  const VelmoraTest::CommandResult sum =
      VelmoraTest::RunCommand("(tr -d '\\n' < " + names + "; printf 12) | sha256sum | cut -c1-64");
  ASSERT_EQ(sum.status, 0);
  // The command's output ends with a newline, which the hash lacks, so one is added before
  // comparing.
  EXPECT_EQ(StateProcessorRegister::GetProcessorHash() + "\n", sum.output);
  // A second register repeats the registration: one copy of the names, the same hash.
  const std::string first = StateProcessorRegister::GetProcessorNames();
  IStateProcessor* before = StateProcessorRegister::Find(IStateProcessor::SkyboxID);
  StateProcessorRegister again;
  // If registering again appended the names a second time, this string would double and the hash
  // would change with it.
  EXPECT_EQ(StateProcessorRegister::GetProcessorNames(), first);
  EXPECT_EQ(StateProcessorRegister::GetProcessorHash() + "\n", sum.output);
  EXPECT_NE(StateProcessorRegister::Find(IStateProcessor::SkyboxID), nullptr);
  (void)before;
}

TEST(StateProcessors, EdgeCases) {
  {  // A user slot of 40 skips the matrix: the position moves 68 past the identifier.
    // The payload is 4 bytes of slot and 64 of matrix. They must be consumed even though nothing
    // is stored, or whatever follows in the stream would be read from the wrong place.
    WorldState state;
    const Saved before(state);
    SB::FileHandle record = RecordFile(204, P().I(40).Fs(16, 1));
    StateProcessorRegister::ProcessState(&state, record, false);
    EXPECT_EQ(record.Tell(), 4u + 68u);
    ExpectUnchanged(before, state);
  }
  {  // MutedUsers takes the slot modulo 32 and keeps the other bits.
    WorldState state;
    // Bit 4 is set beforehand to show that other users' bits survive.
    state.SetRecordValue<uint32_t>(7403, 0x10u);
    StateProcessorRegister::ProcessState(&state, RecordFile(228, P().I(33).B(true)), false);
    // 33 modulo 32 is 1, so bit 1 joins bit 4: 0x10 | 0x02 = 0x12.
    EXPECT_EQ(state.GetRecordValue<uint32_t>(7403), 0x12u);
    StateProcessorRegister::ProcessState(&state, RecordFile(228, P().I(4).B(false)), false);
    // Clearing slot 4 removes 0x10 and leaves the bit set by the call before.
    EXPECT_EQ(state.GetRecordValue<uint32_t>(7403), 0x02u);
  }
  {  // ProjectMeshes: a tab empties the list; a name held already writes nothing.
    WorldState state;
    state.SetSection(32, std::vector<std::string>{"a", "b", "c"});
    StateProcessorRegister::ProcessState(&state, RecordFile(531, P().S("b")), false);
    const std::string file(state.GetSlots().sections.GetPointerConst(),
                           state.GetSlots().sections.GetSize());
    const auto offsets = state.GetSlots().offsets;
    state.GetSlots().sections.Write("", 0);
    EXPECT_EQ(std::string(state.GetSlots().sections.GetPointerConst(),
                          state.GetSlots().sections.GetSize()),
              file);
    EXPECT_EQ(state.GetSlots().offsets, offsets);
    StateProcessorRegister::ProcessState(&state, RecordFile(531, P().S("d")), false);
    std::vector<std::string> list;
    state.GetSection(32, list);
    // The new name goes at the end, and "b" appears once although it was also sent as an update.
    EXPECT_EQ(list, (std::vector<std::string>{"a", "b", "c", "d"}));
    StateProcessorRegister::ProcessState(&state, RecordFile(531, P().S("\t")), false);
    state.GetSection(32, list);
    // A name consisting of a single tab is a command to clear and is not stored as an entry.
    EXPECT_TRUE(list.empty());
  }
  {  // The identity removes a mesh transform; for an unknown name the map stays.
    WorldState state;
    P identity;
    // Indexes 0, 5, 10 and 15 are the diagonal of a 4 by 4 matrix, the multiples of 5 below 16.
    for (int i = 0; i < 16; ++i) identity.F(i % 5 == 0 ? 1.0f : 0.0f);
    StateProcessorRegister::ProcessState(&state, RecordFile(519, P().S("m").Fs(16, 1)), false);
    // The section now holds one entry, so the identity sent for "x" has something it could damage.
    const std::string held = Section(state, 20);
    StateProcessorRegister::ProcessState(&state, RecordFile(519, P().S("x").Bytes(identity)),
                                         false);
    EXPECT_EQ(Section(state, 20), held);
    StateProcessorRegister::ProcessState(&state, RecordFile(519, P().S("m").Bytes(identity)),
                                         false);
    // With its last entry removed the map is a bare count of zero, four zero bytes.
    EXPECT_EQ(Section(state, 20), std::string(4, '\0'));
  }
  {  // A zero or all-NaN project matrix is ignored; one real element is stored.
    WorldState state;
    // The project matrix takes record bytes 4 to 67. The value it starts with is the reference for
    // the three ignored updates.
    const std::string held(state.GetRecordData() + 4, 64);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    P allNaN, mixed;
    for (int i = 0; i < 16; ++i) {
      allNaN.F(nan);
      // Zeros at even indexes and NaN at odd ones: neither all zero nor all NaN, yet without a
      // usable element, so it is ignored as well.
      mixed.F(i % 2 ? nan : 0.0f);
    }
    for (const std::string& matrix : {std::string(64, '\0'), allNaN.b, mixed.b}) {
      StateProcessorRegister::ProcessState(&state, RecordFile(201, matrix), false);
      EXPECT_EQ(std::string(state.GetRecordData() + 4, 64), held);
    }
    StateProcessorRegister::ProcessState(&state, RecordFile(202, P().Fs(15, 0).F(2)), false);
    // Element 15 lies 15 * 4 = 60 bytes into the matrix that 202 writes at 68.
    EXPECT_EQ(state.GetRecordValue<float>(68 + 60), 2.0f);
  }
  {  // Diverted: a global state leaves the state and its flag; a user state applies.
    WorldState state;
    const Saved before(state);
    // The last argument diverts the update. 225 is global, so neither the data nor the new-state
    // flag may change.
    StateProcessorRegister::ProcessState(&state, RecordFile(225, P().I(9)), true);
    ExpectUnchanged(before, state);
    EXPECT_FALSE(state.GetIsNewState());
    StateProcessorRegister::ProcessState(&state, RecordFile(204, P().I(1).Fs(16, 1)), true);
    // Slot 1 starts one matrix, 64 bytes, after the base at 296, and its first element is the 1
    // from Fs(16, 1).
    EXPECT_EQ(state.GetRecordValue<float>(296 + 64), 1.0f);
    EXPECT_TRUE(state.GetIsNewState());
  }
  {  // An unknown identifier is an assertion report; nothing is applied.
    std::vector<SB::Platform::MessageBoxRequest> boxes;
    // Answers the report in place of a dialog and records it. The lambda refers to the local
    // vector, so it must not stay installed beyond this block.
    SB::Platform::SetMessageBoxResponder([&](const SB::Platform::MessageBoxRequest& request) {
      boxes.push_back(request);
      return SB::Platform::MessageBoxResult::Cancel;
    });
    WorldState state;
    const Saved before(state);
    // One above 269, the highest of the 2xx identifiers in the table.
    SB::FileHandle record = RecordFile(270, P().I(1));
    StateProcessorRegister::ProcessState(&state, record, false);
    // Removed before the ASSERT below, which returns from the test on failure and would otherwise
    // leave a responder pointing at a destroyed vector.
    SB::Platform::SetMessageBoxResponder({});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find("Unknown state processor type"), std::string::npos);
    EXPECT_NE(boxes[0].text.find("it != m_processors.end()"), std::string::npos);
    // Just the identifier has been read; the payload stays in the stream.
    EXPECT_EQ(record.Tell(), 4u);
    ExpectUnchanged(before, state);
    EXPECT_FALSE(state.GetIsNewState());
  }
}

// Replays apply each record in place from the bytes of its update. For every
// row, for payloads that skip past their end or claim too much, and for every
// cut, the in-place form leaves the same state as the file form, takes as
// many bytes and fails with the same text.
TEST(StateProcessors, RecordsApplyInPlaceAsFromAFile) {
  std::vector<std::pair<uint32_t, std::string>> payloads;
  for (const Row& row : Rows()) payloads.emplace_back(row.id, row.payload);
  const std::vector<std::pair<uint32_t, std::string>> hostile = {
      {204, P().I(40).Fs(16, 1)},                    // outside the session: skipped
      {205, P().I(-1).Fs(4, 1)},                     // skips 128 bytes where 16 are
      {228, P().I(33).B(true)},                      // the slot modulo 32
      {400, P().I(3).D(1.0).I(-4)},                  // a negative sample count
      {400, P().I(3).D(1.0).I(100000).Bytes("ab")},  // more than the record holds
      {400, P().I(40).D(1.0).I(2).Bytes("ab")},      // outside the session: skipped
      {201, std::string(64, '\0')},                  // the empty matrix is ignored
      {222, P().I(3).Bytes("\x05")},
      {226, P().Bytes("\x02")},
  };
  // Marks where the table's payloads end. Those must succeed when complete, while the ones added
  // after them may fail as long as both forms fail alike.
  const size_t tableRows = payloads.size();
  payloads.insert(payloads.end(), hostile.begin(), hostile.end());
  // An empty error means success. After a throw, used keeps its 0 in both forms, so failed runs
  // compare equal on it too.
  struct Outcome {
    std::string error;
    size_t used = 0;
  };
  for (size_t k = 0; k < payloads.size(); ++k) {
    const auto& [id, full] = payloads[k];
    SCOPED_TRACE(id);
    IStateProcessor* processor = StateProcessorRegister::Find(id);
    ASSERT_NE(processor, nullptr);
    // Includes the full length, so the complete payload is compared along with its cuts.
    for (size_t cut = 0; cut <= full.size(); ++cut) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      const std::string payload = full.substr(0, cut);
      WorldState fromFile, inPlace;
      // Both start from a voice area and record that are not all zero.
      for (WorldState* state : {&fromFile, &inPlace}) {
        // With a filled voice area, a form that zeroes the rest of a block and one that leaves it
        // alone give different bytes.
        std::memset(state->GetUserAudio().GetPointer(), 0x11, state->GetUserAudio().GetSize());
        state->SetRecordValue<uint32_t>(7403, 0x10u);
      }
      Outcome file, bytes;
      try {
        // UpdateState is called on the processor directly and gets the payload without the
        // identifier, so Tell here counts payload bytes alone and can be compared with the
        // in-place result.
        SB::FileHandle record(new SB::MemoryFileCopy(payload.data(), payload.size()), "payload");
        processor->UpdateState(&fromFile, record);
        file.used = record.Tell();
      } catch (const std::exception& error) {
        file.error = error.what();
      }
      // The bytes sit inside a larger update, as a replayed body's do: what
      // follows the payload must not be read as part of it.
      const std::string update = payload + std::string(200, '\x5a');
      try {
        // The size passed is the payload's and not the buffer's. A read beyond it would succeed in
        // memory and bring 0x5a bytes into the state where the file form reports an error.
        bytes.used = processor->UpdateStateFromBytes(&inPlace, update.data(), payload.size());
      } catch (const std::exception& error) {
        bytes.error = error.what();
      }
      // Compares the message text, so both forms must fail at the same point for the same reason.
      EXPECT_EQ(bytes.error, file.error);
      EXPECT_EQ(bytes.used, file.used);
      const Saved a(fromFile), b(inPlace);
      EXPECT_EQ(b.record, a.record);
      EXPECT_EQ(b.audio, a.audio);
      EXPECT_EQ(b.sections, a.sections);
      EXPECT_EQ(b.imageName, a.imageName);
      EXPECT_EQ(b.image, a.image);
      if (cut == full.size()) {
        if (k < tableRows) EXPECT_TRUE(file.error.empty()) << file.error;
      } else if (file.error.empty()) {
        // Only a payload that skips may end short without a read error; it
        // then claims bytes past its end.
        EXPECT_GT(file.used, payload.size());
      }
    }
  }
}

// The states a replay decodes without the virtual call (poses, the voice
// level, the project's placement): for their rows, slots outside the
// session and every cut, the direct decode leaves what the registered
// processor leaves from a file, takes as many bytes and fails alike; every
// other state is left to its processor, untouched.
TEST(StateProcessors, StatesDecodedDirectlyApplyAsTheirProcessorsDo) {
  // The identifiers ApplyFrequentFromBytes is expected to accept. One added there has to be added
  // here too, or the check for the remaining rows fails.
  const std::vector<uint32_t> direct = {201, 204, 205, 254};
  std::vector<std::pair<uint32_t, std::string>> payloads = {
      {204, P().I(40).Fs(16, 1)}, {204, P().I(-1).Fs(16, 2)}, {205, P().I(32).Fs(32, 1)},
      {254, P().I(-7).I(9)},      {201, std::string(64, '\0')},
  };
  size_t others = 0;
  for (const Row& row : Rows()) {
    if (std::find(direct.begin(), direct.end(), row.id) != direct.end()) {
      payloads.emplace_back(row.id, row.payload);
      continue;
    }
    WorldState state;
    const Saved before(state);
    // An arbitrary value that is not zero, to show that a refused identifier leaves the output
    // argument alone.
    size_t used = 7;
    EXPECT_FALSE(StateSync::FixedForm::ApplyFrequentFromBytes(row.id, &state, row.payload.data(),
                                                               row.payload.size(), used))
        << row.id;
    EXPECT_EQ(used, 7u);
    ExpectUnchanged(before, state);
    ++others;
  }
  // Guards against a loop that checked next to nothing; the table's 105 rows less the four direct
  // ones leave 101.
  EXPECT_GT(others, 90u);
  // Five payloads are listed above and four come from the rows, nine in all; losing a single row
  // gives 8 and fails.
  ASSERT_GT(payloads.size(), 8u) << "every directly decoded state has its row";
  for (const auto& [id, full] : payloads) {
    SCOPED_TRACE(id);
    for (size_t cut = 0; cut <= full.size(); ++cut) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      const std::string payload = full.substr(0, cut);
      WorldState fromFile, direct;
      std::string fileError, directError;
      size_t fileUsed = 0, directUsed = 0;
      try {
        SB::FileHandle record(new SB::MemoryFileCopy(payload.data(), payload.size()), "payload");
        StateProcessorRegister::Find(id)->UpdateState(&fromFile, record);
        fileUsed = record.Tell();
      } catch (const std::exception& error) {
        fileError = error.what();
      }
      // The 200 extra bytes make a read past the payload visible, since the direct decode is told
      // the payload's size alone.
      const std::string update = payload + std::string(200, '\x5a');
      try {
        // True means the identifier was handled here, which also holds for a slot outside the
        // session. A cut that throws never reaches the check and is compared by its message
        // instead.
        EXPECT_TRUE(StateSync::FixedForm::ApplyFrequentFromBytes(id, &direct, update.data(),
                                                                  payload.size(), directUsed));
      } catch (const std::exception& error) {
        directError = error.what();
      }
      EXPECT_EQ(directError, fileError);
      EXPECT_EQ(directUsed, fileUsed);
      const Saved a(fromFile), b(direct);
      EXPECT_EQ(b.record, a.record);
      EXPECT_EQ(b.audio, a.audio);
      EXPECT_EQ(b.sections, a.sections);
    }
  }
}

// ---- Hostile payloads ----

TEST(StateProcessors, UserSlotsOutsideTheSessionChangeNothing) {
  // 220 and 229 are left out because their payloads are a lone 32-bit value and a lone double;
  // overwriting the first four bytes would change the value and not a slot.
  for (const Row& row : Rows()) {
    // Every state whose payload starts with a user slot (DrawingPoints is a
    // global state that carries one too).
    if ((row.scope != 'U' && row.id != 526) || row.id == 220 || row.id == 229) continue;
    // These three keep one bit per user in a single word and wrap the slot, so for them a slot out
    // of range does change the state.
    const bool bitSet = row.id == 228 || row.id == 239 || row.id == 240;
    // The nearest values on either side of the valid range 0 to 31.
    for (int32_t u : {-1, 32}) {
      SCOPED_TRACE(std::to_string(row.id) + " u " + std::to_string(u));
      WorldState state;
      const Saved before(state);
      std::string payload = row.payload;
      // Replaces the row's slot, the first four bytes, and leaves the rest of the payload valid,
      // so the slot is the one thing wrong.
      std::memcpy(payload.data(), &u, 4);
      SB::FileHandle record = RecordFile(row.id, payload);
      StateProcessorRegister::ProcessState(&state, record, false);
      // The skipped value is still consumed to its end, so a following record would start at the
      // right place.
      EXPECT_EQ(record.Tell(), record.GetSize());
      if (bitSet) {  // the slot modulo 32: bit 31 or bit 0
        // -1 wraps to 31 and 32 wraps to 0. The word starts at zero, so the whole word equals that
        // one bit.
        EXPECT_EQ(state.GetRecordValue<uint32_t>(row.record[0].offset), u < 0 ? 1u << 31 : 1u);
        continue;
      }
      ExpectUnchanged(before, state);
    }
  }
}

TEST(StateProcessors, VoiceBlocksTakeAtMostOneBlockOfSamples) {
  WorldState state;
  // Neither zero nor a sample value used below, so zeroed, written and untouched bytes can be told
  // apart.
  std::memset(state.GetUserAudio().GetPointer(), 0x7F, state.GetUserAudio().GetSize());
  const std::string held(state.GetUserAudio().GetPointerConst(), state.GetUserAudio().GetSize());
  // 100,000 bytes of samples, or a slot outside the session: skipped whole
  // with a warning, the blocks unchanged.
  for (int32_t slot : {2, -1}) {
    // Created anew for each slot, so a warning from the first pass cannot satisfy the check of the
    // second.
    VelmoraTest::RecordingSink log;
    // 2708 bytes fit ahead of the timestamp at 2712, so for slot -1 the slot is the sole reason to
    // refuse; for slot 2 it is the size.
    const int32_t count = slot < 0 ? 2708 : 100000;
    SB::FileHandle big =
        RecordFile(400, P().I(slot).D(1.0).I(count).Bytes(std::string(size_t(count), 'x')));
    StateProcessorRegister::ProcessState(&state, big, false);
    // The refusal is not an error: all sample bytes are passed over and the stream stands at its
    // end.
    EXPECT_EQ(big.Tell(), big.GetSize());
    EXPECT_EQ(std::string(state.GetUserAudio().GetPointerConst(), held.size()), held);
    EXPECT_TRUE(log.Contains("UserAudioBuffer of " + std::to_string(count) + " bytes for slot " +
                             std::to_string(slot) + " ignored"))
        << log.Text();
  }
  // Claiming more than the record holds, or a negative count: the read error.
  for (int32_t n : {100000, -1, std::numeric_limits<int32_t>::min()}) {
    // Just two sample bytes follow each count. The smallest int32 is included because it has no
    // positive counterpart and turns into a huge number if taken as unsigned.
    EXPECT_THROW(StateProcessorRegister::ProcessState(
                     &state, RecordFile(400, P().I(2).D(1.0).I(n).Bytes("ab")), false),
                 std::runtime_error);
  }
  // The failed updates must not have cleared or partly filled a block before throwing.
  EXPECT_EQ(std::string(state.GetUserAudio().GetPointerConst(), held.size()), held);
  // A short block: the rest of the sample area is zeroed, the timestamp set.
  StateProcessorRegister::ProcessState(&state, RecordFile(400, P().I(2).D(4.0).I(2).Bytes("ab")),
                                       false);
  // Slot 2 starts at 2 * 2720 = 5440.
  const char* block = state.GetUserAudio().GetPointerConst() + 2 * 2720;
  EXPECT_EQ(std::string(block, 2), "ab");
  // 2 samples and 2710 zeros reach exactly to the timestamp at 2712, so nothing of the old 0x7F
  // fill may remain.
  EXPECT_EQ(std::string(block + 2, 2710), std::string(2710, '\0'));
  double time = 0;
  std::memcpy(&time, block + 2712, 8);
  EXPECT_EQ(time, 4.0);
  EXPECT_EQ(std::string(block + 2720, 10), std::string(10, '\x7f'))
      << "the next block is untouched";
}

TEST(StateProcessors, ShortCutPlaneListsKeepTheEntriesTheyLack) {
  WorldState state;
  // Ten planes of four floats, all set to a value the update does not contain.
  for (int i = 0; i < 40; ++i) state.SetRecordValue<float>(136 + 4 * i, -1.0f);
  // Three planes are 12 floats, so entries 0 to 11 become 1 to 12 and entries 12 to 39 keep -1.
  StateProcessorRegister::ProcessState(&state, RecordFile(203, P().I(3).Fs(12, 1)), false);
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ(state.GetRecordValue<float>(136 + 4 * i), i < 12 ? float(1 + i) : -1.0f) << i;
  StateProcessorRegister::ProcessState(&state, RecordFile(269, P().I(3).Bytes("\x01\x02\x03")),
                                       false);
  // The first three channels take 1, 2 and 3. Nothing has written the others, so they show the 15
  // a new state holds there.
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(state.GetRecordValue<uint8_t>(8210 + i), i < 3 ? i + 1 : 15);
  // More than ten: the first ten, the rest read and dropped.
  SB::FileHandle twelve = RecordFile(269, P().I(12).Bytes(std::string(12, '\x09')));
  StateProcessorRegister::ProcessState(&state, twelve, false);
  EXPECT_EQ(twelve.Tell(), twelve.GetSize());
  // 8219 is 8210 + 9, the tenth and last channel, so the list was stored up to its limit.
  EXPECT_EQ(state.GetRecordValue<uint8_t>(8219), 9);
  // 8220 - 10 - 1 is 8209, directly in front of the first channel.
  EXPECT_EQ(state.GetRecordValue<uint8_t>(8220 - 10 - 1), 0) << "the byte before the channels";
}

// Counts come from the payload, so they have to be checked before they size a buffer or a loop,
// and before the state is touched.
TEST(StateProcessors, NegativeAndOversizedCountsAreRefusedBeforeAnyChange) {
  struct Case {
    uint32_t id;
    std::string payload;
  };
  // Some counts are negative, others promise more than follows: 506 claims 1000 elements where one
  // of 20 bytes is present. In 520, 65536 * 32768 is 2^31, one more than an int32 can hold, so the
  // size must not be computed in 32 bits.
  const std::vector<Case> cases = {
      {203, P().I(-1)},
      {203, P().I(1 << 30)},
      {269, P().I(-5)},
      {506, P().I(-1)},
      {506, P().I(1000).Fs(5, 1)},
      {514, P().I(1).I(-2)},
      {533, P().I(0).I(-1)},
      {520, P().I(0).I(1 << 16).I(1 << 15).I(1)},
      {520, P().I(99).I(1).I(1).I(1).Bytes("x")},
      {700, P().S("n").Q(~0ull)},
      {504, P().I(1).I(-3)},
      {530, P().I(1).I(0).Fs(3, 0).I(-1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    WorldState state;
    const Saved before(state);
    EXPECT_THROW(StateProcessorRegister::ProcessState(&state, RecordFile(c.id, c.payload), false),
                 std::runtime_error);
    // Throwing is not enough: a processor that cleared its section or stored the first elements
    // before finding the bad count would fail here.
    ExpectUnchanged(before, state);
  }
}

}  // namespace
