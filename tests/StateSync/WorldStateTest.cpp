// The shared world state: its fixed record, the section table and the
// stream forms, checked against tables typed from the published layout and
// against an independent Python reader and writer.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>

#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "StateSync/WorldState.h"
#include "serialisation/SBRecords.h"
#include "support/TestSupport.h"

namespace {

namespace R = SB::Records;
using StateSync::WorldRecord;
using StateSync::WorldState;

// Starts as an empty file that grows with each append, so the stream writers need no size up
// front. Its counterpart below wraps bytes that already exist, which gives a reader a definite end
// to run into.
SB::FileHandle Growing() { return SB::FileHandle(new SB::MemoryFileAppenable(), "stream"); }
SB::FileHandle Fixed(const std::string& bytes) {
  return SB::FileHandle(new SB::MemoryFileCopy(bytes.data(), bytes.size()), "stream");
}
// Built from pointer and size, not as a C string, so zero bytes inside a record or a section table
// are kept and counted.
std::string Bytes(const SB::FileHandle& file) {
  return std::string(file.GetPointerConst(), file.GetSize());
}
// Runs the free Serialize overload for T through a StreamWriter and returns the raw bytes. T is
// deduced from the static type of the argument, so a caller holding a derived object must cast it
// to get the stream form of its base.
template <class T>
std::string Encode(const T& value) {
  SB::FileHandle file = Growing();
  SB::StreamWriter writer(file);
  Serialize(writer, value);
  return Bytes(file);
}
std::string Record(const WorldState& state) {
  return std::string(state.GetRecordData(), WorldRecord::kSize);
}
// Reads a whole state from bytes. A stream error leaves through the exception, so the position
// check is reached after a successful read only.
void ReadInto(const std::string& bytes, WorldState& state) {
  SB::FileHandle file = Fixed(bytes);
  SB::StreamReader reader(file);
  Serialize(reader, state);
  // A reader that skips a field or stops early can still produce plausible values. Requiring the
  // position to be at the end catches that.
  EXPECT_EQ(file.Tell(), file.GetSize());
}

// ---- The record's default layout ----

enum class T { U8, Bool, U16, I32, U32, F32, F64 };
// One run of equal elements in the record. A double holds every int32_t, uint32_t and float value
// exactly, so a single column serves all the types used in the table.
struct FieldRow {
  size_t offset;
  T type;
  size_t count;
  double value;  // every element holds it
};

// Typed from the published field table: offset, type, element count, default.
// The identity matrices and the [3][3] = 1.2 elements are rows of their own.
const std::vector<FieldRow>& DefaultRows() {
  // The matrices appear through their diagonals only: floats of a 4x4 matrix at offset 4 have
  // diagonal elements 20 bytes apart, at 4, 24, 44 and 64. Their off-diagonal zeros need no rows,
  // because the test demands zero in every byte that no row covers.
  static const std::vector<FieldRow> rows = {
      {0, T::U32, 1, 0},     {4, T::F32, 1, 1},     {24, T::F32, 1, 1},
      {44, T::F32, 1, 1},    {64, T::F32, 1, 1.2f}, {68, T::F32, 1, 1},
      {88, T::F32, 1, 1},    {108, T::F32, 1, 1},   {128, T::F32, 1, 1.2f},
      {132, T::U32, 1, 0},   {6440, T::I32, 1, -1}, {6444, T::I32, 1, -1},
      {6448, T::I32, 4, -1}, {6464, T::I32, 1, -1}, {6468, T::I32, 1, -1},
      {6472, T::I32, 1, -1}, {6476, T::I32, 4, -1}, {6492, T::I32, 1, -1},
      {6496, T::I32, 1, 0},  {6552, T::I32, 1, 32}, {6684, T::U32, 1, 0xFFDDDDDDu},
      {7365, T::Bool, 1, 1}, {7366, T::I32, 1, -1}, {7506, T::F32, 1, 1.0},
      {7510, T::Bool, 1, 1}, {7601, T::I32, 1, 60}, {8043, T::F32, 1, 1},
      {8063, T::F32, 1, 1},  {8083, T::F32, 1, 1},  {8103, T::F32, 1, 1},
      {8172, T::U8, 32, 6},  {8204, T::Bool, 1, 0}, {8210, T::U8, 10, 15},
  };
  return rows;
}

// Gives the byte stride between elements of a run. The default branch serves I32, U32 and F32, so
// a new type of another width needs its own case here as well as in ValueAt.
size_t Width(T type) {
  switch (type) {
    case T::U8:
    case T::Bool: return 1;
    case T::U16: return 2;
    case T::F64: return 8;
    default: return 4;
  }
}

// Reads one element at an arbitrary byte offset and widens it to double. Many fields lie at odd
// offsets, such as 7366 or 7601, so access goes through WorldRecord::Get instead of a cast
// pointer.
double ValueAt(const char* record, size_t offset, T type) {
  switch (type) {
    case T::U8:
    case T::Bool: return WorldRecord::Get<uint8_t>(record, offset);
    case T::U16: return WorldRecord::Get<uint16_t>(record, offset);
    case T::I32: return WorldRecord::Get<int32_t>(record, offset);
    case T::U32: return WorldRecord::Get<uint32_t>(record, offset);
    case T::F32: return WorldRecord::Get<float>(record, offset);
    case T::F64: return WorldRecord::Get<double>(record, offset);
  }
  return 0;
}

// Checks the record in both directions: each row must hold its default, and each byte outside the
// rows must be zero. A field that gains a nonzero default therefore fails here until the table has
// a row for it.
TEST(WorldRecord, TheDefaultRecordHoldsEveryTableDefaultAndZeroElsewhere) {
  WorldState state;
  const char* record = state.GetRecordData();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(state.GetRecordFile().GetSize(), 8220u);
  std::vector<bool> covered(WorldRecord::kSize, false);
  for (const FieldRow& row : DefaultRows()) {
    for (size_t i = 0; i < row.count; ++i) {
      const size_t at = row.offset + i * Width(row.type);
      SCOPED_TRACE(at);
      // For floats the expected value is rounded to float before both sides are compared as
      // doubles. Without that, a default typed as 1.2 would differ from the stored 1.2f.
      EXPECT_EQ(ValueAt(record, at, row.type), row.type == T::F32 ? float(row.value) : row.value);
      // Marks every byte of the element, not just the first. A four-byte -1, for example, would
      // otherwise leave three 0xFF bytes to fail the zero check.
      for (size_t b = 0; b < Width(row.type); ++b) covered[at + b] = true;
    }
  }
  for (size_t at = 0; at < WorldRecord::kSize; ++at)
    if (!covered[at]) EXPECT_EQ(record[at], 0) << "byte " << at;
  // The readers other parts of the engine call.
  EXPECT_EQ(state.GetSharedSkyboxID(), -1);
  EXPECT_FALSE(state.GetIsMirrorModeEnabled());
  EXPECT_TRUE(state.GetSupplementalImageName().empty());
  EXPECT_EQ(state.GetSupplementalImage().GetSize(), 0u);
  EXPECT_EQ(state.GetUserAudio().GetSize(), 87048u);
}

// Ties named accessors to fixed byte offsets, so moving a field breaks this test even when its
// setter and getter still agree with each other.
TEST(WorldRecord, LandedAccessorsLiveInTheRecord) {
  WorldState state;
  state.SetROI({glm::vec3(1, 2, 3), glm::vec3(4, 5, 6)});
  state.SetRoiLocked(true);
  state.SetOverlapMasks(true);
  EXPECT_EQ(WorldRecord::Get<float>(state.GetRecordData(), 6500), 1.0f);
  // The two vectors lie back to back as six floats from 6500, so the z of the second one is at
  // 6500 + 5 * 4 = 6520.
  EXPECT_EQ(WorldRecord::Get<float>(state.GetRecordData(), 6520), 6.0f);
  EXPECT_EQ(state.GetRecordData()[7415], 1);
  EXPECT_EQ(state.GetRecordData()[7600], 1);
  EXPECT_EQ(state.GetROI().second, glm::vec3(4, 5, 6));
  state.SetShaderUniforms("{\"a\":1}");
  EXPECT_EQ(state.GetShaderUniforms(), "{\"a\":1}");
  std::string section;
  // The shader uniforms have no place in the fixed record. Their accessors are another way into
  // section 2 of the table, and both ways must give the same text.
  EXPECT_TRUE(state.GetSection(2, section));
  EXPECT_EQ(section, "{\"a\":1}");
  // A field offset outside the record is refused, not written.
  EXPECT_THROW(state.SetRecordValue<uint32_t>(8217, 1u), std::out_of_range);
  EXPECT_THROW(state.GetRecordValue<uint8_t>(8220), std::out_of_range);
}

// ---- The record's stream form ----

TEST(WorldRecordStream, TheDefaultRecordTakes7995BytesAndReadsBackEqual) {
  const WorldRecord record;
  const std::string bytes = Encode(record);
  EXPECT_EQ(bytes.size(), 7995u);
  WorldRecord read;
  // Most defaults are zero, so a zeroed target could hide a field that the read never sets. The
  // pattern 0x55 makes such a byte differ.
  read.bytes.fill(0x55);
  SB::FileHandle file = Fixed(bytes);
  SB::StreamReader reader(file);
  Serialize(reader, read);
  EXPECT_EQ(file.Tell(), bytes.size());
  // Every byte but the unused confetti bytes and the one field the stream
  // leaves out.
  for (size_t at = 0; at < WorldRecord::kSize; ++at) {
    // A confetti entry takes 16 bytes from 6853 on, of which the first 9 are used: a double and a
    // bool at +8. Bytes 9 to 15 of each entry are not in the stream and have no value to compare.
    const bool unusedConfetti = at >= 6853 && at < 7365 && (at - 6853) % 16 >= 9;
    if (unusedConfetti || at == 8204) continue;
    EXPECT_EQ(read.bytes[at], record.bytes[at]) << "byte " << at;
  }
}

// The version stored in the record decides which groups the writer emits and the reader expects.
// Values set in later groups must be lost on the way, with the reader showing defaults in their
// place.
TEST(WorldRecordStream, VersionOneRestoresOnlyTheFirstGroup) {
  WorldRecord record;
  // The version lies at offset 6552, at the end of the first group, so a reader knows which
  // further groups to expect once it has read that group.
  WorldRecord::Set<int32_t>(record.bytes.data(), 6552, 1);
  WorldRecord::Set<int32_t>(record.bytes.data(), 6440, 5);  // group 1
  WorldRecord::Set<int32_t>(record.bytes.data(), 7366, 9);  // group 8
  WorldRecord::Set<uint8_t>(record.bytes.data(), 8172, 1);  // group 28
  const std::string bytes = Encode(record);
  // The terms add up to 6556, which is the offset just past the version field (6552 + 4). The
  // first group is thus as long in the stream as it is in the record.
  EXPECT_EQ(bytes.size(), 4 + 4 + 64 + 64 + 160 + 3 * 32 * 64 + 60 + 24 + 4 + 24 + 4u);
  WorldState state;
  SB::FileHandle file = Fixed(bytes);
  SB::StreamReader reader(file);
  WorldRecord read;
  Serialize(reader, read);
  EXPECT_EQ(WorldRecord::Get<int32_t>(read.bytes.data(), 6440), 5);
  // The writer's 9 was never encoded, so the result is the default of -1 and not 9 or 0.
  EXPECT_EQ(WorldRecord::Get<int32_t>(read.bytes.data(), 7366), -1);
  EXPECT_EQ(read.bytes[7365], 1);
  for (size_t u = 0; u < 32; ++u) EXPECT_EQ(read.bytes[8172 + u], 6);
}

// The version check belongs to reading. Writing a record marked 33 succeeds and gives the same
// 7995 bytes as version 32, which is what lets the test build its input with Encode.
TEST(WorldRecordStream, ANewerVersionIsReadAndThenRejected) {
  WorldRecord record;
  WorldRecord::Set<int32_t>(record.bytes.data(), 6552, 33);
  const std::string bytes = Encode(record);  // a writer never throws it
  EXPECT_EQ(bytes.size(), 7995u);
  WorldState state;
  // The incoming record holds false here, so a true left after the exception shows that the state
  // kept its own record and did not take over the one just read.
  state.SetRoiLocked(true);
  try {
    // The input ends after the section table and has no image part. The version message is
    // expected, not a stream error, so the rejection has to come before the reader would run out
    // of data.
    ReadInto(bytes + Encode(R::WorldStateSectionTable()), state);
    ADD_FAILURE() << "read without an error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(),
                 "Cannot read this WorldState, which is from a newer version of Velmora");
  }
  EXPECT_TRUE(state.GetRoiLocked()) << "a refused state is not taken over";
}

// The byte at 8204 exists in the record but has no place in the stream, so the reading side falls
// back to false. The skybox value travels in the same stream and shows that the rest of the record
// did arrive.
TEST(WorldRecordStream, UseHighestTagOpacityDoesNotSurviveARoundTrip) {
  WorldState state;
  state.SetRecordValue<bool>(8204, true);
  state.SetRecordValue<int32_t>(7366, 12);
  WorldState read;
  ReadInto(Encode(state), read);
  EXPECT_FALSE(read.GetRecordValue<bool>(8204));
  EXPECT_EQ(read.GetSharedSkyboxID(), 12);
}

// ---- The section table ----

TEST(StateSlotTable, AFreshTableHoldsTheDefaultsInOrder) {
  const StateSync::StateSlotTable table;
  const std::map<size_t, uint64_t> sizes = {
      {0, 4},  {1, 4},   {2, 4},   {3, 4},  {4, 132},  {5, 132},  {6, 132},
      {7, 4},  {8, 4},   {9, 4},   {10, 4}, {11, 132}, {12, 132}, {13, 4},
      {14, 4}, {15, 4},  {16, 4},  {17, 4}, {18, 4},   {19, 4},   {20, 4},
      {21, 4}, {22, 16}, {23, 16}, {24, 4}, {25, 4},   {26, 132}, {27, 4 + 32 * 50},
      {28, 4}, {29, 4},  {30, 4},  {31, 4}, {32, 4},   {33, 4},   {34, 16}};
  uint64_t at = 0;
  for (const auto& [index, size] : sizes) {
    SCOPED_TRACE(index);
    // Sections lie end to end without gaps, so each offset is the sum of all earlier sizes.
    // Section 4 starts at 16 and section 5 at 16 + 132 = 148.
    EXPECT_EQ(table.offsets[index], at);
    EXPECT_TRUE(table.HasSection(index));
    EXPECT_EQ(table.SectionSize(index), size);
    at += size;
  }
  // The last section has no following offset to mark its end, so the file size has to match the
  // sum exactly.
  EXPECT_EQ(table.sections.GetSize(), at);
  std::vector<std::string> names;
  EXPECT_TRUE(table.ReadStringList(11, names));
  EXPECT_EQ(names, std::vector<std::string>(32));
}

// Sections share one buffer, so resizing one must shift the bytes of all later ones and correct
// their offsets together. Reading the values back catches a shift in which only one of the two was
// done.
TEST(StateSlotTable, GrowingASectionMovesTheLaterOnesAndEveryOneStillReads) {
  StateSync::StateSlotTable table;
  // A value in every section after 5, to read back afterwards.
  table.SetSection(7, std::vector<R::ColorPoint>(3));
  table.SetSection(21, std::string("palette-hash"));
  table.SetSection(29, std::string("mesh"));
  table.SetSection(33, std::map<std::string, float>{{"a", 0.5f}});
  R::TrackingGraph graph;
  graph.points[4].id = 4;
  table.SetSection(34, graph);
  const auto before = table.offsets;
  std::vector<std::string> tools(32, "tool name, longer");
  table.SetSection(5, tools);
  // Each of the 32 strings grows from empty to 17 characters, while the count and the length
  // prefixes keep their size. Section 5 therefore grows by 544 bytes, from 132 to 676.
  const int64_t delta = 32 * 17;
  // Section 5 keeps its own start, because growth happens behind it. Only indices above 5 move.
  for (size_t i = 0; i < 35; ++i) EXPECT_EQ(table.offsets[i], before[i] + (i > 5 ? delta : 0)) << i;
  std::vector<std::string> list;
  EXPECT_TRUE(table.GetSection(5, list));
  EXPECT_EQ(list, tools);
  std::vector<R::ColorPoint> points;
  EXPECT_TRUE(table.GetSection(7, points));
  EXPECT_EQ(points.size(), 3u);
  std::string text;
  EXPECT_TRUE(table.GetSection(21, text));
  EXPECT_EQ(text, "palette-hash");
  EXPECT_TRUE(table.GetSection(29, text));
  EXPECT_EQ(text, "mesh");
  std::map<std::string, float> opacities;
  EXPECT_TRUE(table.GetSection(33, opacities));
  EXPECT_EQ(opacities.at("a"), 0.5f);
  R::TrackingGraph readGraph;
  EXPECT_TRUE(table.GetSection(34, readGraph));
  EXPECT_EQ(readGraph.points.count(4), 1u);
  // Shrinking moves them back.
  table.SetSection(5, std::vector<std::string>(32));
  EXPECT_EQ(table.offsets, before);
  EXPECT_TRUE(table.GetSection(29, text));
  EXPECT_EQ(text, "mesh");
}

// A shorter value must leave the table exactly as if it had been written
// first: the last section runs to the end of the file, so a tail left behind
// would be read as part of it and sent to peers in the stream form.
TEST(StateSlotTable, AShorterValueLeavesNoTailInTheFile) {
  R::TrackingGraph big;
  for (int32_t i = 0; i < 50; ++i) big.points[i].id = i;
  R::TrackingGraph small;
  small.points[3].id = 3;
  // Two ways to reach the same final content, run on separate tables. The direct one is the
  // reference for what the shrunk one must look like.
  struct Case {
    const char* name;
    std::function<void(StateSync::StateSlotTable&)> longFirst, shortOnly;
  };
  const std::vector<Case> cases = {
      {"last section",
       [&](StateSync::StateSlotTable& t) {
         t.SetSection(34, big);
         t.SetSection(34, small);
       },
       [&](StateSync::StateSlotTable& t) { t.SetSection(34, small); }},
      {"a middle section",
       [&](StateSync::StateSlotTable& t) {
         // Section 34 is filled first so that real data lies behind section 32 and has to move
         // both when that section grows and when it shrinks again.
         t.SetSection(34, small);
         t.SetSection(32, std::vector<std::string>(40, "a fairly long participant name"));
         t.SetSection(32, std::vector<std::string>{"x"});
       },
       [&](StateSync::StateSlotTable& t) {
         t.SetSection(34, small);
         t.SetSection(32, std::vector<std::string>{"x"});
       }},
  };
  for (const Case& c : cases) {
    StateSync::StateSlotTable shrunk, direct;
    c.longFirst(shrunk);
    c.shortOnly(direct);
    EXPECT_EQ(shrunk.offsets, direct.offsets) << c.name;
    EXPECT_EQ(shrunk.sections.GetSize(), direct.sections.GetSize()) << c.name;
    // The size of section 34 is taken up to the end of the file, so leftover bytes would show up
    // here even if all offsets were right.
    EXPECT_EQ(shrunk.SectionSize(34), direct.SectionSize(34)) << c.name;
    EXPECT_EQ(shrunk.StreamBytes(), direct.StreamBytes()) << c.name;
    R::TrackingGraph back;
    ASSERT_TRUE(shrunk.GetSection(34, back)) << c.name;
    EXPECT_EQ(back.points.size(), 1u) << c.name;
  }
}

TEST(StateSlotTable, AStreamOfThirtyFourSectionsLeavesTheGraphAbsent) {
  StateSync::StateSlotTable written;
  written.SetSection(0, std::string("first"));
  // The stream form with only 34 offsets (an older writer).
  std::string bytes = Encode(static_cast<const R::WorldStateSectionTable&>(written));
  std::string shortForm;
  uint64_t count = 34;
  shortForm.append(reinterpret_cast<const char*>(&count), 8);
  // Leaves out the old count of 35 and keeps the first 34 offsets. The next append resumes at 8 +
  // 35 * 8 = 288, which drops the offset of section 34 and nothing else.
  shortForm += bytes.substr(8, 34 * 8);
  shortForm += bytes.substr(8 + 35 * 8);
  // Section 34's bytes stay in the data; the table just does not name them.
  R::WorldStateSectionTable read;
  SB::FileHandle file = Fixed(shortForm);
  SB::StreamReader reader(file);
  Serialize(reader, read);
  StateSync::StateSlotTable table;
  table = read;
  EXPECT_FALSE(table.HasSection(34));
  R::TrackingGraph graph;
  // Gives the output values that differ from an empty graph, so the checks below can tell an
  // untouched output from one that was cleared or partly read.
  graph.m_version = 7;
  graph.points[1].id = 1;
  // An absent section is reported by the return value, and the caller's object stays as it was.
  // Callers can rely on this to keep a default they set beforehand.
  EXPECT_FALSE(table.GetSection(34, graph));
  EXPECT_EQ(graph.m_version, 7);
  EXPECT_EQ(graph.points.size(), 1u);
  std::string first;
  EXPECT_TRUE(table.GetSection(0, first));
  EXPECT_EQ(first, "first");
  // Writing into the short table keeps the stored sections readable.
  table.SetSection(34, graph);
  R::TrackingGraph back;
  EXPECT_TRUE(table.GetSection(34, back));
  EXPECT_EQ(back.m_version, 7);
  // Starts with an entry in the map, so the empty result proves that the read replaces the content
  // instead of adding to it.
  std::map<std::string, float> opacities{{"x", 1.0f}};
  EXPECT_TRUE(table.GetSection(33, opacities));
  EXPECT_TRUE(opacities.empty());
}

// A string of a list read in place: the same entries ReadStringList gives,
// and empty for whatever lies outside the list or its bytes.
TEST(StateSlotTable, AListStringIsFoundInPlaceAndNothingOutsideTheList) {
  StateSync::StateSlotTable table;
  // The long entry needs a length above 65535, and the entry behind it is found only if the whole
  // length is stepped over. The empty string checks that a length of zero still counts as an
  // entry.
  const std::vector<std::string> names = {"transformTool", "", std::string(70000, 'x'), "Cut"};
  table.SetSection(5, names);
  for (size_t k = 0; k < names.size(); ++k) EXPECT_EQ(table.FindListString(5, k), names[k]) << k;
  EXPECT_TRUE(table.FindListString(5, 4).empty()) << "beyond the list";
  EXPECT_TRUE(table.FindListString(99, 0).empty()) << "no such section";
  struct Row {
    const char* what;
    std::function<void(StateSync::StateSlotTable&)> damage;
  };
  // Each row stores a value of another type in section 4, so that its bytes make a damaged string
  // list. The vector {0x7fffffff, 1} gives a count of 2, then a string length of 0x7fffffff with
  // four bytes behind it.
  const Row rows[] = {
      {"a count past the bytes",
       [](StateSync::StateSlotTable& t) { t.SetSection(4, std::vector<uint8_t>{1, 2, 3}); }},
      {"a length past the bytes",
       [](StateSync::StateSlotTable& t) { t.SetSection(4, std::vector<int32_t>{0x7fffffff, 1}); }},
      {"a negative length",
       [](StateSync::StateSlotTable& t) { t.SetSection(4, std::vector<int32_t>{-1, 1}); }},
      {"a negative count",
       [](StateSync::StateSlotTable& t) { t.SetSection(4, int32_t(-5)); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    StateSync::StateSlotTable damaged;
    row.damage(damaged);
    // Indices after the first matter too: the search walks over earlier entries, so it must stop
    // at a bad length instead of stepping by it.
    for (size_t k = 0; k < 3; ++k) EXPECT_TRUE(damaged.FindListString(4, k).empty());
  }
}

// Assignment and copy construction differ on purpose in what they share, so replacing "b = a" by a
// copy changes who sees later writes.
TEST(StateSlotTable, AssignmentSharesTheBytesAndACopyOwnsThem) {
  StateSync::StateSlotTable a;
  StateSync::StateSlotTable b;
  b = a;
  b.SetSection(0, std::string("written through b"));
  EXPECT_EQ(a.sections.GetPointerConst(), b.sections.GetPointerConst());
  // Searches the raw buffer, so the result depends on the shared bytes alone and not on the
  // offsets that table a holds.
  EXPECT_NE(Bytes(a.sections).find("written through b"), std::string::npos);
  StateSync::StateSlotTable c(a);
  c.SetSection(1, std::string("only in c"));
  EXPECT_EQ(Bytes(a.sections).find("only in c"), std::string::npos);
}

// Three kinds of copy are told apart. Assignment shares record and table, the copy constructor
// shares the record but takes its own table, and DeepCopy separates both while keeping the same
// image buffer.
TEST(WorldState, CopiesShareBuffersAndDeepCopiesShareOnlyTheImage) {
  WorldState a;
  SB::FileHandle image(new SB::MemoryFileAppenable(), "image");
  image.Write("PNG", 3);
  a.SetSupplementalImage("picture.png", image);
  a.SetSection(0, std::string("project"));
  WorldState b;
  b = a;
  b.SetRecordValue<int32_t>(7366, 3);
  b.SetSection(1, std::string("attached via b"));
  // The value was set through b and is read through a, so both use one record. The default would
  // be -1.
  EXPECT_EQ(a.GetSharedSkyboxID(), 3);
  std::string text;
  a.GetSection(1, text);
  EXPECT_NE(Bytes(a.GetSlots().sections).find("attached via b"), std::string::npos);

  WorldState copy(a);  // record shared, table its own
  copy.SetRecordValue<int32_t>(7366, 4);
  EXPECT_EQ(a.GetSharedSkyboxID(), 4);

  // Puts a mark in the audio buffer of the source. The deep copy must still read 0 at this
  // position, so DeepCopy neither shares nor carries over the audio content.
  a.GetUserAudio().GetPointer()[5] = 9;
  WorldState deep;
  a.DeepCopy(deep);
  deep.SetRecordValue<int32_t>(7366, 8);
  deep.SetSection(0, std::string("deep"));
  EXPECT_EQ(a.GetSharedSkyboxID(), 4);
  a.GetSection(0, text);
  EXPECT_EQ(text, "project");
  // This text was written through b after the assignment. It reaches the deep copy because a and b
  // held the same section buffer when DeepCopy ran.
  deep.GetSection(1, text);
  EXPECT_EQ(text, "attached via b");
  EXPECT_EQ(deep.GetUserAudio().GetPointerConst()[5], 0);
  EXPECT_NE(deep.GetRecordData(), a.GetRecordData());
  EXPECT_NE(deep.GetSlots().sections.GetPointerConst(), a.GetSlots().sections.GetPointerConst());
  // Compares addresses, not content: the image is shared even by a deep copy, so writing to its
  // buffer through any of the handles changes what the others see.
  EXPECT_EQ(deep.GetSupplementalImage().GetPointerConst(), image.GetPointerConst());
  EXPECT_EQ(deep.GetSupplementalImageName(), "picture.png");
}

TEST(WorldStateStream, TheImageTravelsFromVersion31AndIsReadAsTheFileHoldsIt) {
  WorldState state;
  SB::FileHandle image(new SB::MemoryFileAppenable(), "image");
  state.SetSupplementalImage("img", image);
  image.Write("late bytes", 10);  // written after it was handed over
  WorldState read;
  ReadInto(Encode(state), read);
  EXPECT_EQ(read.GetSupplementalImageName(), "img");
  EXPECT_EQ(Bytes(read.GetSupplementalImage()), "late bytes");
  // Lowering the version in the record makes the writer leave out both image and name. ReadInto
  // then also proves that the reader expects neither, since it requires the whole stream to be
  // consumed.
  state.SetRecordValue<int32_t>(6552, 30);
  const std::string old = Encode(state);
  EXPECT_EQ(old.find("late bytes"), std::string::npos);
  WorldState readOld;
  ReadInto(old, readOld);
  EXPECT_TRUE(readOld.GetSupplementalImageName().empty());
  EXPECT_EQ(readOld.GetSupplementalImage().GetSize(), 0u);
}

// Cut at every byte, a stream fails with the stream's error and the state
// read into keeps what it held.
TEST(WorldStateStream, TruncatedStreamsFailWithTheStreamErrorAndChangeNothing) {
  WorldState state;
  state.SetSection(7, std::vector<R::ColorPoint>(2));
  SB::FileHandle image(new SB::MemoryFileAppenable(), "image");
  image.Write("xy", 2);
  state.SetSupplementalImage("n", image);
  const std::string bytes = Encode(state);
  WorldState target;
  // A value other than the default of -1, so a read that resets the target before failing is
  // caught as well as one that copies part of the input.
  target.SetRecordValue<int32_t>(7366, 42);
  const std::string held = Record(target);
  // Cuts fall on every byte up to 8100, which covers the 7995 bytes of the record and the start of
  // the section table. After that they are 7 bytes apart, which limits the number of reads.
  for (size_t cut = 0; cut < bytes.size(); cut += (cut < 8100 ? 1 : 7)) {
    SB::FileHandle file = Fixed(bytes.substr(0, cut));
    SB::StreamReader reader(file);
    try {
      // The same target serves all cuts, so a change made by any failed read would stay visible in
      // the comparison that follows it.
      Serialize(reader, target);
      ADD_FAILURE() << "cut at " << cut << " read";
    } catch (const std::runtime_error& error) {
      const std::string what = error.what();
      // rfind with position 0 tests for a prefix. The rest of the message varies with the place of
      // the failure and is not compared.
      EXPECT_EQ(what.rfind("IO Error. Failed on", 0), 0u) << "cut at " << cut << ": " << what;
    }
    ASSERT_EQ(Record(target), held) << "cut at " << cut;
  }
}

// ---- The independent Python reader and writer ----

std::string Script() {
  return (VelmoraTest::SourceDir() / "tests" / "StateSync" / "world_state_stream.py").string();
}

// Writes the bytes to a temporary file, runs the script on it and parses its name=value lines.
// Error output is merged into the result, so a failing script shows its message in the test log.
std::map<std::string, std::string> Decode(const std::string& bytes) {
  VelmoraTest::TempDir dir;
  VelmoraTest::WriteFileBytes(dir / "state.bin", bytes);
  const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(
      "/usr/bin/python3 " + Script() + " decode " + (dir / "state.bin").string() + " 2>&1");
  EXPECT_EQ(result.status, 0) << result.output;
  std::map<std::string, std::string> fields;
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) {
    // Splits at the first equals sign, so a value may contain more of them. Lines without one are
    // skipped.
    const size_t eq = line.find('=');
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return fields;
}

// Reader and writer in C++ could share the same mistake and still agree. Here each value is stored
// by offset or section index and looked up by name in the output of a decoder with its own idea of
// the layout.
TEST(WorldStateStream, AnIndependentDecoderFindsAValueInEveryGroupAndSection) {
  WorldState state;
  // The C++ type of the argument decides how many bytes are written: 1.5f writes four, 1.75 writes
  // eight and uint8_t(3) writes one. Dropping a cast or a suffix would overwrite neighbouring
  // fields.
  auto set = [&](size_t offset, auto value) { state.SetRecordValue(offset, value); };
  set(0, uint32_t(7));
  set(132, uint32_t(3));
  set(4, 2.5f);
  set(136, 0.5f);
  set(296 + 64, 3.0f);
  set(6440, int32_t(4));
  set(6500, 1.5f);
  set(6524, int32_t(9));
  set(6556, 1.25f);
  set(6684 + 8, uint32_t(0x11223344));
  set(6812, true);
  set(6813, uint32_t(5));
  set(6817, 0.25f);
  set(6821 + 3, uint8_t(7));
  set(6853 + 64, 1.75);
  set(6853 + 72, true);
  set(7365, false);
  set(7366, int32_t(3));
  set(7370, uint8_t(2));
  set(7371 + 5, true);
  set(7403, uint32_t(0x80000001u));
  set(7407, 6.5);
  set(7415, true);
  set(7416, uint16_t(0x0203));
  set(7418 + 60, 4.0f);
  set(7482, 0.75f);
  set(7506, 0.5f);
  set(7510, false);
  set(7512, 2.0f);
  set(7576, glm::ivec4(1, 2, 3, 4));
  set(7592, uint32_t(1));
  set(7596, uint32_t(2));
  set(7600, true);
  set(7733, true);
  set(7734, 0.125f);
  set(7738, uint32_t(11));
  set(7742, uint32_t(12));
  set(7746, true);
  set(7747, true);
  set(7748, uint8_t(24));
  set(7749, uint8_t(30));
  // Text has no scalar setter, so it is copied in directly. The terminating zero is not copied, as
  // the bytes behind it are already zero in a default record.
  std::memcpy(state.GetRecordData() + 7750, "abc", 3);
  set(7815, uint8_t(3));
  set(7816, uint8_t(8));
  set(7817 + 6, uint8_t(2));
  set(7849, true);
  set(7850 + 28, int32_t(-5));
  set(7978, 3.5f);
  set(8042, true);
  set(8043 + 48, 9.0f);
  set(7511, uint8_t(4));
  set(8107 + 1, uint8_t(3));
  set(8139 + 2, uint8_t(4));
  set(7601, int32_t(61));
  set(8171, true);
  set(7605 + 12, 0.5f);
  set(8172, uint8_t(2));
  set(8204, true);
  set(8205, uint32_t(0x55));
  set(8209, true);
  set(8219, uint8_t(3));

  std::vector<std::string> users(32);
  // Builds a list for 32 users with text at one index only, the shape that the per-user sections
  // have by default.
  auto userList = [&](size_t index, size_t u, const char* text) {
    std::vector<std::string> list(32);
    list[u] = text;
    state.SetSection(index, list);
  };
  state.SetSection(0, std::string("main.vlp"));
  state.SetSection(1, std::string("attached.vlp"));
  state.SetSection(2, std::string("{u}"));
  state.SetSection(3, std::string("{a}"));
  userList(4, 1, "tool");
  userList(5, 2, "tool2");
  userList(6, 3, "geom");
  R::ColorPoint point;
  point.position = {1, 2, 3};
  point.color = 5;
  point.uniqueID = 6;
  state.SetSection(7, std::vector<R::ColorPoint>{point});
  state.SetSection(8, std::map<int32_t, int32_t>{{1, 2}});
  R::Arrow arrow;
  arrow.id = 17;
  state.SetSection(9, std::vector<R::Arrow>{arrow});
  R::Box box;
  box.id = 18;
  state.SetSection(10, std::vector<R::Box>{box});
  userList(11, 0, "Ann");
  userList(12, 0, "Lab");
  R::WhiteboardStroke stroke;
  stroke.width = 2.0f;
  state.SetSection(13, std::vector<R::WhiteboardStroke>{stroke});
  R::AngleAnchor angle;
  angle.angleDegrees = 90.0f;
  state.SetSection(14, std::vector<R::AngleAnchor>{angle});
  R::MeasuringAnchor anchor;
  anchor.distanceSum = 5.0f;
  state.SetSection(15, std::vector<std::vector<R::MeasuringAnchor>>{{anchor}});
  state.SetSection(16, std::map<std::string, float>{{"tag", 0.5f}});
  R::MaskStroke mask;
  mask.flags = 9;
  state.SetSection(17, std::vector<R::MaskStroke>{mask});
  state.SetSection(18, std::vector<std::pair<float, glm::vec3>>{{0.5f, glm::vec3(1, 0, 0)}});
  state.SetSection(19, std::vector<std::pair<float, float>>{{0.5f, 0.25f}});
  state.SetSection(20, std::map<std::string, glm::mat4>{{"m", glm::mat4(2.0f)}});
  state.SetSection(21, std::string("hash"));
  // Four texels of one byte each, numbered from 7. The decoder prints format, three dimensions and
  // bytes, so the expected text is 0,4,1,1,7,8,9,10.
  Raster palette(Raster::R8, glm::ivec3(4, 1, 1));
  for (int i = 0; i < 4; ++i) palette.GetData()[i] = uint8_t(7 + i);
  state.SetSection(22, palette);
  Raster attachedPalette(Raster::RGBA8, glm::ivec3(1, 1, 1));
  std::memcpy(attachedPalette.GetData(), "\x01\x02\x03\x04", 4);
  state.SetSection(23, attachedPalette);
  state.SetSection(24, std::string("ahash"));
  R::OnionPointSeries series;
  series.m_color[0] = 255;
  series.m_framePositions[2] = glm::vec3(1, 1, 1);
  state.SetSection(25, std::map<int32_t, R::OnionPointSeries>{{3, series}});
  userList(26, 4, "url");
  std::vector<R::DrawingNode> nodes(32);
  nodes[5].strokeId = 3;
  state.SetSection(27, nodes);
  R::PlacedLabelInfo label;
  label.text = "label";
  state.SetSection(28, std::vector<R::PlacedLabelInfo>{label});
  state.SetSection(29, std::string("mesh"));
  state.SetSection(30, std::vector<std::pair<uint16_t, uint32_t>>{{5, 6}});
  R::PlacedLeaderLabelInfo leader;
  leader.text = "leader";
  state.SetSection(31, std::vector<R::PlacedLeaderLabelInfo>{leader});
  state.SetSection(32, std::vector<std::string>{"a", "b"});
  state.SetSection(33, std::map<std::string, float>{{"a", 0.5f}});
  R::TrackingGraph graph;
  graph.m_version = 2;
  graph.points[1].id = 1;
  state.SetSection(34, graph);
  SB::FileHandle image(new SB::MemoryFileAppenable(), "image");
  image.Write("PNGDATA", 7);
  state.SetSupplementalImage("img.png", image);

  const std::string golden = Encode(state);
  std::map<std::string, std::string> f = Decode(golden);
  ASSERT_FALSE(f.empty());
  // Picks one element from a comma-separated value. An index past the end gives a marker text, so
  // a list that is too short fails with a readable message instead of reading out of bounds.
  auto element = [&](const std::string& name, size_t i) {
    std::vector<std::string> parts;
    std::istringstream in(f[name]);
    for (std::string part; std::getline(in, part, ',');) parts.push_back(part);
    return i < parts.size() ? parts[i] : std::string("<missing>");
  };
  // Numbers come out in decimal, whatever notation was used to set them: 0x80000001 becomes
  // 2147483649, 0x0203 becomes 515 and 0x55 becomes 85.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"StateVersion", "7"},
      {"UserCount", "3"},
      {"RotationCount", "9"},
      {"ShaderVariant", "4"},
      {"RecordVersion", "32"},
      {"AreMenusOpen", "5"},
      {"ShouldClearWhiteboard", "1"},
      {"SurfaceGlobalOpacity", "0.25"},
      {"IsRoomOn", "0"},
      {"SkyboxID", "3"},
      {"NarrationState", "2"},
      {"MutedUsers", "2147483649"},
      {"PartyMode", "6.5"},
      {"RoiLocked", "1"},
      {"NarrationMenuState", "515"},
      {"RoomBrightness", "0.5"},
      {"UseAutoBrightness", "0"},
      {"MVDAxisIndex", "1,2,3,4"},
      {"AreLeftRadialMenusOpen", "1"},
      {"AreRightRadialMenusOpen", "2"},
      {"OverlapMasks", "1"},
      {"CutMeshes", "1"},
      {"MeshCutDistance", "0.125"},
      {"TimepointID", "11"},
      {"AttachedTimepointID", "12"},
      {"IsMoviePlaying", "1"},
      {"IsAttachedMoviePlaying", "1"},
      {"FrameHz", "24"},
      {"AttachedFrameHz", "30"},
      {"MultiTrackingHash", "abc"},
      {"FurnitureSettingID", "3"},
      {"ChairCount", "8"},
      {"IsMirrorModeEnabled", "1"},
      {"IsRayCasterSaved", "1"},
      {"MVDSource", "4"},
      {"IsShowingMasks", "61"},
      {"SpinData", "1"},
      {"MenuPanelVisibility", "85"},
      {"IsPassthroughModeEnabled", "1"},
      {"SectionCount", "35"},
      {"OpenedProject", "main.vlp"},
      {"AttachedProject", "attached.vlp"},
      {"ShaderUniforms", "{u}"},
      {"AttachedShaderUniforms", "{a}"},
      {"PaletteHash", "hash"},
      {"AttachedPaletteHash", "ahash"},
      {"SelectedMesh", "mesh"},
      {"PaletteRaster", "0,4,1,1,7,8,9,10"},
      {"AttachedPaletteRaster", "9,1,1,1,1,2,3,4"},
      {"CountingPoints", "[(1.0, 2.0, 3.0, 5, 6)]"},
      {"CountingPointColorMap", "[(1, 2)]"},
      {"SurfaceTagOpacities", "[('tag', 0.5)]"},
      {"MeshOpacities", "[('a', 0.5)]"},
      {"TransferFunctionOpacity", "[(0.5, 0.25)]"},
      {"MaskIdTexelPairs", "[(5, 6)]"},
      {"ProjectMeshes", "['a', 'b']"},
      {"SupplementalImageName", "img.png"},
      {"SupplementalImage", "PNGDATA"}};
  // Looking up a name that was not printed yields an empty string, so a missing field fails with
  // its name in the message.
  for (const auto& [name, value] : expected) EXPECT_EQ(f[name], value) << name;
  // Indices follow from the offsets set above: 7850 + 28 is four-byte element 7 and 8219 is
  // channel 9 of the run from 8210. HardwareType 1 and CutplaneChannels 0 were not set and must
  // still show their defaults of 6 and 15.
  const std::vector<std::tuple<std::string, size_t, std::string>> elements = {
      {"ProjectTransformation", 0, "2.5"},
      {"Cutplanes", 0, "0.5"},
      {"HeadTransform", 16, "3.0"},
      {"ROI", 0, "1.5"},
      {"MeshTransformation", 0, "1.25"},
      {"UserColors", 2, "287454020"},
      {"UserEmotions", 3, "7"},
      {"InactiveUsers", 5, "1"},
      {"NarrationMenuTransform", 15, "4.0"},
      {"NarrationViewerPosition", 0, "0.75"},
      {"MVDTransformation", 0, "2.0"},
      {"UserAvatarVersions", 6, "2"},
      {"UserAudioBufferMeans", 7, "-5"},
      {"RayCasterTransform", 0, "3.5"},
      {"DroneCameraTransform", 12, "9.0"},
      {"LeftRadialMenuSelection", 1, "3"},
      {"RightRadialMenuSelection", 2, "4"},
      {"CutplaneAngleOffset", 3, "0.5"},
      {"HardwareType", 0, "2"},
      {"HardwareType", 1, "6"},
      {"CutplaneChannels", 9, "3"},
      {"CutplaneChannels", 0, "15"}};
  for (const auto& [name, index, value] : elements)
    EXPECT_EQ(element(name, index), value) << name << "[" << index << "]";
  // Both parts belong to confetti entry 4: the double at 6853 + 64 and the bool eight bytes later.
  // Finding them side by side shows that the decoder steps over the bytes left out of each entry.
  EXPECT_NE(f["ConfettiBuffer"].find("1.75,1"), std::string::npos) << f["ConfettiBuffer"];
  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"ToolNamesFirst", "'tool'"},
           {"ToolNamesSecond", "'tool2'"},
           {"UserGeometry", "'geom'"},
           {"UserNames", "'Ann'"},
           {"UserAffiliations", "'Lab'"},
           {"UserAvatarURLs", "'url'"},
           {"ArrowDecorations", "17"},
           {"BoxDecorations", "18"},
           {"WhiteboardStrokes", "2.0"},
           {"AngleMeasurements", "90.0"},
           {"LengthMeasurements", "5.0"},
           {"MaskStrokes", " 9,"},
           {"TransferFunctionColors", "(0.5, 1.0, 0.0, 0.0)"},
           {"IndependentMeshTransforms", "'m'"},
           {"MultiTrackingSeries", "(255, 0, 0)"},
           {"DrawingPoints", " 3,"},
           {"Labels", "'label'"},
           {"LeaderLabels", "'leader'"},
           {"LineageTrackingGraph", "2,1,1,0,"}})
    EXPECT_NE(f[name].find(text), std::string::npos) << name << ": " << f[name];
  // Uses count because indexing the map would insert the name. The field was set to true above,
  // and its absence confirms that the stream has no place for it.
  EXPECT_EQ(f.count("UseHighestTagOpacity"), 0u);
}

// The input comes from the Python writer, so the handling of older versions is checked without
// relying on the C++ writer to produce one.
TEST(WorldStateStream, AVersion20StreamFromPythonReadsWithLaterFieldsAtTheirDefaults) {
  VelmoraTest::TempDir dir;
  const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(
      "/usr/bin/python3 " + Script() + " write-v20 " + (dir / "v20.bin").string() + " 2>&1");
  ASSERT_EQ(result.status, 0) << result.output;
  WorldState state;
  // 5 is neither the default nor in the stream. Seeing 60 later proves that fields missing from an
  // old stream are reset and do not keep the target's earlier value.
  state.SetRecordValue<int32_t>(7601, 5);  // overwritten by the read's reset
  ReadInto(VelmoraTest::ReadFileBytes(dir / "v20.bin"), state);
  EXPECT_EQ(state.GetRecordValue<uint32_t>(0), 77u);
  EXPECT_EQ(state.GetRecordValue<int32_t>(6552), 20);
  EXPECT_EQ(state.GetSharedSkyboxID(), 4);
  EXPECT_EQ(state.GetRecordValue<uint8_t>(7816), 9);
  EXPECT_EQ(state.GetRecordValue<uint8_t>(7815), 2);
  EXPECT_EQ(std::string(state.GetRecordData() + 7750), "py-hash");
  // Groups 21 and later: defaults.
  EXPECT_EQ(state.GetRecordValue<int32_t>(7601), 60);
  EXPECT_EQ(state.GetRecordValue<uint8_t>(8172 + 31), 6);
  EXPECT_EQ(state.GetRecordValue<uint8_t>(8210), 15);
  // 8043 + 60 is the last diagonal element of the matrix at 8043, so the default here is the
  // identity and not zeros.
  EXPECT_EQ(state.GetRecordValue<float>(8043 + 60), 1.0f);
  std::string project;
  EXPECT_TRUE(state.GetSection(0, project));
  EXPECT_EQ(project, "from-python.vlp");
  // Version 20 is below 31, the first version that carries the image, so the name stays empty.
  EXPECT_TRUE(state.GetSupplementalImageName().empty());
}

}  // namespace
