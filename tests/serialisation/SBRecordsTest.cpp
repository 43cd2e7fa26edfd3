// The record layouts that sessions, narrations and peers store: every
// record's bytes decoded independently by Python's struct module, the
// encoded-size figures, selection flags left out, and the world-state
// snapshot's section table with its damaged and newer forms.

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "FuzzBodies.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "serialisation/SBRecords.h"
#include "support/TestSupport.h"

namespace {

namespace R = SB::Records;

SB::FileHandle GrowingRecordFile() { return SB::FileHandle(new SB::MemoryFileAppenable(), "records"); }

SB::FileHandle FixedRecordFile(const std::string& bytes) {
  return SB::FileHandle(new SB::MemoryFileCopy(bytes.data(), bytes.size()), "records");
}

// Returns the raw encoding of one value. The string is built from pointer and size, so zero bytes
// inside the record are kept and two encodings can be compared with ==.
template <class T>
std::string EncodeRecord(const T& value) {
  SB::FileHandle file = GrowingRecordFile();
  SBSerialisation::Write(file, value);
  return std::string(file.GetPointerConst(), file.GetSize());
}

// Reads one value from exactly these bytes. The position check catches a reader that stops early,
// which the decoded fields alone would not show. It is a non-fatal expectation, so the value is
// still returned; an exception from Serialize goes on to the caller, which the damaged-input tests
// rely on.
template <class T>
T DecodeRecord(const std::string& bytes) {
  SB::FileHandle file = FixedRecordFile(bytes);
  SB::StreamReader reader(file);
  T value{};
  Serialize(reader, value);
  EXPECT_EQ(file.Tell(), file.GetSize()) << "the reader consumes exactly the encoding";
  return value;
}

// The struct format and field values a record's bytes must decode to.
class Expected {
 public:
  // Widening a float to double is exact, so 0.1f is written as 0.10000000149011612. The decoder
  // can then compare the stored value without a tolerance.
  Expected& F(float v) { return Add('f', Number(static_cast<double>(v))); }
  Expected& D(double v) { return Add('d', Number(v)); }
  Expected& I(int32_t v) { return Add('i', std::to_string(v)); }
  Expected& U(uint32_t v) { return Add('I', std::to_string(v)); }
  Expected& Q(int64_t v) { return Add('q', std::to_string(v)); }
  Expected& H(uint16_t v) { return Add('H', std::to_string(v)); }
  Expected& h(int16_t v) { return Add('h', std::to_string(v)); }
  // A string is an int32 byte count followed by its bytes, so "ab" adds the codes i and 2s with
  // the values 2 and 6162. Hex keeps spaces and non-ASCII bytes out of the space-separated line,
  // and the dash stands for an empty string so that the number of values still matches the format.
  Expected& S(const std::string& text) {
    I(static_cast<int32_t>(text.size()));
    format_ += std::to_string(text.size()) + "s";
    std::string hex;
    for (unsigned char c : text) {
      static const char* digits = "0123456789abcdef";
      hex += digits[c >> 4];
      hex += digits[c & 15];
    }
    values_.push_back(hex.empty() ? "-" : hex);
    return *this;
  }
  Expected& F3(const glm::vec3& v) { return F(v.x).F(v.y).F(v.z); }
  Expected& F4(const glm::vec4& v) { return F(v.x).F(v.y).F(v.z).F(v.w); }
  Expected& I4(const glm::ivec4& v) { return I(v.x).I(v.y).I(v.z).I(v.w); }

  // Gives one manifest line: the name, the format, then the values in field order. A TrackingLink
  // of -5 and 9 becomes "TrackingLink qq -5 9".
  std::string Line(const std::string& name) const {
    std::string line = name + " " + format_;
    for (const std::string& v : values_) line += " " + v;
    return line + "\n";
  }

 private:
  // std::to_chars writes the shortest text that parses back to the same double, independent of
  // locale, so no digits are lost on the way to Python.
  static std::string Number(double v) {
    char buffer[64];
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, v).ptr);
  }
  // Format and values grow together, one code for one value. Returning *this lets a record be
  // described as a chain in the order its fields are stored.
  Expected& Add(char code, std::string value) {
    format_ += code;
    values_.push_back(std::move(value));
    return *this;
  }
  std::string format_;
  std::vector<std::string> values_;
};

// Collects encodings and checks them all in one run of the decoder.
class StructDecoder {
 public:
  // The name is both the file name and the first word of the manifest line, so it must be unique
  // within one decoder and hold no spaces.
  void Add(const std::string& name, const std::string& bytes, const Expected& expected) {
    VelmoraTest::WriteFileBytes(dir_ / (name + ".bin"), bytes);
    manifest_ += expected.Line(name);
  }
  // Empty when every record decodes to its values; else the decoder's report.
  std::string Check() {
    // The manifest is written here, after the last Add, so one Python process checks all the
    // records. Standard error is merged into the output, which puts a Python traceback into the
    // test's failure message.
    VelmoraTest::WriteFileBytes(dir_ / "manifest.txt", manifest_);
    const std::string script =
        (VelmoraTest::SourceDir() / "tests" / "serialisation" / "decode_records.py").string();
    const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(
        "/usr/bin/python3 '" + script + "' '" + (dir_ / "manifest.txt").string() + "' '" +
        dir_.Path().string() + "' 2>&1");
    return result.status == 0 ? "" : result.output;
  }

 private:
  VelmoraTest::TempDir dir_;
  std::string manifest_;
};

// Fields get distinct values where a swap could go unnoticed. The colour parts -1 and 300 do not
// fit a byte, so they show that colours are stored as whole int32 values. isSelected keeps its
// default, as it is not part of the encoding.
R::Arrow SampleArrow() {
  R::Arrow a;
  a.a = {1.5f, -2.0f, 3.25f, 1.0f};
  a.b = {4.0f, 5.5f, -6.0f, 1.0f};
  a.threshold_along[0] = 0.25f;
  a.threshold_along[1] = 0.75f;
  a.color = {255, 128, 0, 255};
  a.alternativeColor = {-1, 7, 300, 0};
  a.length = 9.5f;
  a.aRadius = 0.125f;
  a.bRadius = 0.5f;
  a.id = 42;
  return a;
}

R::Box SampleBox() {
  R::Box b;
  b.min = {-1.0f, -2.0f, -3.0f, 0.0f};
  b.max = {1.0f, 2.0f, 3.0f, 0.0f};
  b.color = {10, 20, 30, 40};
  b.alternativeColor = {50, 60, 70, 80};
  b.edgeRadius = 0.0625f;
  b.id = -3;
  return b;
}

// Checks a layout in two ways: the byte count against a figure written out by hand, and the
// contents through Python. The size catches padding or an extra field; the decoder catches a wrong
// order or type. A round trip through this code's own reader could miss a mistake made on both
// sides.
TEST(RecordLayouts, EveryRecordDecodesWithStructToItsFieldsAndFixedSize) {
  StructDecoder decoder;
  struct Sized {
    const char* name;
    size_t bytes;
    size_t expected;
  };
  std::vector<Sized> sizes;
  // Queues a record for both checks. Sizes are compared and the decoder run after the last record,
  // so one wrong layout does not hide the others.
  auto add = [&](const char* name, const std::string& bytes, const Expected& e, size_t size) {
    decoder.Add(name, bytes, e);
    sizes.push_back({name, bytes.size(), size});
  };

  R::ColorPoint point;
  point.position = {1.5f, -2.25f, 3.0f};
  point.color = 0x00FF8040;
  point.uniqueID = -7;
  add("ColorPoint", EncodeRecord(point), Expected().F3(point.position).I(point.color).I(-7), 20);

  const R::Arrow arrow = SampleArrow();
  Expected arrowFields;
  arrowFields.F4(arrow.a).F4(arrow.b).F(0.25f).F(0.75f).I4(arrow.color).I4(arrow.alternativeColor);
  arrowFields.F(9.5f).F(0.125f).F(0.5f).I(42);
  add("Arrow", EncodeRecord(arrow), arrowFields, 88);

  const R::Box box = SampleBox();
  add("Box", EncodeRecord(box),
      Expected().F4(box.min).F4(box.max).I4(box.color).I4(box.alternativeColor).F(0.0625f).I(-3),
      72);

  R::PlacedLabelInfo label;
  label.position = {0.5f, 1.0f, 2.0f};
  // The last two bytes are one character in UTF-8, so the text is 9 characters but 10 bytes. The
  // stored length counts bytes, and the record takes 12 + 4 + 10 + 4 = 30.
  label.text = "Nucleus \xce\xb1";
  label.scale = 1.25f;
  add("PlacedLabelInfo", EncodeRecord(label), Expected().F3(label.position).S(label.text).F(1.25f),
      20 + label.text.size());

  R::PlacedLeaderLabelInfo leader;
  // An empty text still stores its four-byte length: 4 + 12 + 4 + 4 + 12 = 36. The text sits
  // between position and scale, so leaving the length out would shift the fields behind it.
  leader.version = 2;
  leader.position = {1, 2, 3};
  leader.scale = 0.5f;
  leader.secondPosition = {4, 5, 6};
  add("PlacedLeaderLabelInfoEmptyText", EncodeRecord(leader),
      Expected().I(2).F3(leader.position).S("").F(0.5f).F3(leader.secondPosition), 36);

  R::MeasuringAnchor anchor;
  anchor.position = {1, 2, 3};
  anchor.distanceFromPrevious = 0.5f;
  anchor.distanceSum = 1.5f;
  add("MeasuringAnchor", EncodeRecord(anchor), Expected().F3(anchor.position).F(0.5f).F(1.5f), 20);

  R::AngleAnchor angle;
  angle.position = {0, 0, 1};
  angle.ref1 = {1, 0, 0};
  angle.ref2 = {0, 1, 0};
  angle.angleDegrees = 90.0f;
  add("AngleAnchor", EncodeRecord(angle),
      Expected().F3(angle.position).F3(angle.ref1).F3(angle.ref2).F(90.0f), 40);

  R::TrackingPoint tp;
  // The id needs more than 32 bits, so a writer that narrowed it would be caught. The record is
  // packed, 8 + 4 + 12 + 2 = 26 bytes, without the tail padding a copy of the struct in memory
  // could bring.
  tp.id = 0x123456789ALL;
  tp.timepoint = 17;
  tp.position = {-1.0f, 0.5f, 8.0f};
  tp.version = 0xBEEF;
  add("TrackingPoint", EncodeRecord(tp), Expected().Q(tp.id).I(17).F3(tp.position).H(0xBEEF), 26);

  R::TrackingLink link{-5, 9};
  add("TrackingLink", EncodeRecord(link), Expected().Q(-5).Q(9), 16);

  R::TrackingTrack track;
  track.id = 77;
  track.firstPointId = -1;
  track.color[0] = 1;
  track.color[1] = 2;
  track.color[2] = 3;
  track.version = 4;
  add("TrackingTrack", EncodeRecord(track), Expected().Q(77).Q(-1).I(1).I(2).I(3).H(4), 30);

  // Graph: version, points keyed in ascending order, links in set order, tracks.
  R::TrackingGraph graph;
  graph.m_version = 3;
  // The map key is stored in front of each point, apart from the point's own id. Here they differ
  // on purpose: key -2 holds id 5 and key 9 holds the large id, so a writer that used one for the
  // other would fail.
  R::TrackingPoint p2 = tp;
  p2.id = 5;
  graph.points[9] = tp;
  graph.points[-2] = p2;
  // The links go in unsorted and must come out as (1,1), (1,2), (3,4). The same graph thus gives
  // the same bytes whatever order it was built in.
  graph.links = {{3, 4}, {1, 2}, {1, 1}};
  graph.tracks[6] = track;
  Expected graphFields;
  graphFields.I(3).I(2);
  graphFields.Q(-2).Q(5).I(17).F3(tp.position).H(0xBEEF);
  graphFields.Q(9).Q(tp.id).I(17).F3(tp.position).H(0xBEEF);
  graphFields.I(3).Q(1).Q(1).Q(1).Q(2).Q(3).Q(4);
  graphFields.I(1).Q(6).Q(77).Q(-1).I(1).I(2).I(3).H(4);
  // Four int32 fields, the version and three counts, make 16. A point takes 8 for its key and 26
  // for itself, a link 16, and a track 8 + 30: 16 + 68 + 48 + 38 = 170.
  add("TrackingGraph", EncodeRecord(graph), graphFields, 16 + 34 * 2 + 16 * 3 + 38 * 1);
  EXPECT_EQ(R::EncodedSize(graph), 170u);
  R::TrackingGraph emptyGraph;
  emptyGraph.m_version = 5;
  add("TrackingGraphEmpty", EncodeRecord(emptyGraph), Expected().I(5).I(0).I(0).I(0), 16);

  // A series is three colour values, a frame count and 16 bytes per frame, so two frames give 48.
  // The map adds its own count and the key 4, for 56 in all. Frame -1 is inserted last but stored
  // first, as keys are signed and ascending.
  std::map<int32_t, R::OnionPointSeries> series;
  series[4].m_color[0] = 9;
  series[4].m_framePositions[2] = {1, 2, 3};
  series[4].m_framePositions[-1] = {4, 5, 6};
  add("OnionSeriesMap", EncodeRecord(series),
      Expected().I(1).I(4).I(9).I(0).I(0).I(2).I(-1).F3({4, 5, 6}).I(2).F3({1, 2, 3}),
      4 + 4 + 16 + 2 * 16);
  EXPECT_EQ(R::EncodedSize(series[4]), 16u + 2 * 16);

  R::MaskStroke mask;
  for (int i = 0; i < 4; ++i) mask.values[i] = 0.5f * i;
  mask.flags = 0xDEADBEEF;
  // The diagonal is 2 and the last column is replaced, so the matrix is not symmetric and a
  // row-by-row writer would give other bytes.
  mask.transform = glm::mat4(2.0f);
  mask.transform[3] = {7, 8, 9, 1};
  Expected maskFields;
  for (float v : mask.values) maskFields.F(v);
  maskFields.U(0xDEADBEEF);
  for (int c = 0; c < 4; ++c) maskFields.F4(mask.transform[c]);  // column by column
  add("MaskStroke", EncodeRecord(mask), maskFields, 84);

  R::WhiteboardStroke stroke;
  Expected strokeFields;
  // The assignment inside the call gives the record and the expectation the same number, here -3,
  // 997 and so on up to 6997, so the two cannot drift apart.
  for (int i = 0; i < 8; ++i) strokeFields.I(stroke.values[i] = i * 1000 - 3);
  stroke.width = 2.5f;
  strokeFields.F(2.5f);
  add("WhiteboardStroke", EncodeRecord(stroke), strokeFields, 36);

  R::DrawingNode node;
  Expected nodeFields;
  // The pointers are listed in stored order, so one loop fills and describes all ten floats. The
  // values run from -1 to 1.25 in quarter steps, which are exact in binary and all different, so
  // two swapped fields would show.
  float* floats[10] = {&node.position.x, &node.position.y, &node.position.z, &node.normal.x,
                       &node.normal.y,   &node.normal.z,   &node.color.x,    &node.color.y,
                       &node.color.z,    &node.width};
  for (int i = 0; i < 10; ++i) nodeFields.F(*floats[i] = i * 0.25f - 1.0f);
  node.strokeId = 513;
  node.action = -9;
  node.brushMode = 1 << 30;
  nodeFields.H(513).I(-9).I(1 << 30);
  add("DrawingNode", EncodeRecord(node), nodeFields, 50);

  auto ring = std::make_unique<R::AudioFrameRing>();
  Expected ringFields;
  // The samples cover positive and negative values. The arithmetic is unsigned, so for f = 0 and i
  // = 0 the subtraction wraps, and the cast to int16_t brings it back to -32768. The time is a sum
  // of binary fractions and therefore exact.
  for (size_t f = 0; f < R::AudioFrameRing::kFrameCount; ++f) {
    for (size_t i = 0; i < R::AudioFrame::kSampleCount; ++i)
      ringFields.h(ring->frames[f].samples[i] =
                       static_cast<int16_t>((f * 7919 + i * 131) % 65536 - 32768));
    ringFields.D(ring->frames[f].time = 0.5 * f + 1.0 / 1024);
  }
  // The ring's index comes after all the frames. The total is kFrameCount * (2 * kSampleCount + 8)
  // + 4, so changing either constant changes the stored size of 86916 bytes.
  ring->next = 31;
  ringFields.I(31);
  add("AudioFrameRing", EncodeRecord(*ring), ringFields, 86916);

  // The inner vectors carry their own counts, and an empty one is still four bytes: 4 + (4 + 40) +
  // 4 = 52.
  std::vector<std::vector<R::MeasuringAnchor>> lengths = {{anchor, anchor}, {}};
  add("LengthMeasurements", EncodeRecord(lengths),
      Expected()
          .I(2)
          .I(2)
          .F3(anchor.position)
          .F(0.5f)
          .F(1.5f)
          .F3(anchor.position)
          .F(0.5f)
          .F(1.5f)
          .I(0),
      4 + 4 + 2 * 20 + 4);
  EXPECT_EQ(R::EncodedSize(lengths[0]), 44u);

  // Sizes come first, so a wrong length is reported under the record's name even when the decoder
  // also complains about its contents.
  for (const Sized& s : sizes) EXPECT_EQ(s.bytes, s.expected) << s.name;
  EXPECT_EQ(decoder.Check(), "");

  // Each fixed-size record's own figure, the one sections are sized with.
  EXPECT_EQ(R::EncodedSize(point), EncodeRecord(point).size());
  EXPECT_EQ(R::EncodedSize(arrow), 88u);
  EXPECT_EQ(R::EncodedSize(box), 72u);
  EXPECT_EQ(R::EncodedSize(label), EncodeRecord(label).size());
  EXPECT_EQ(R::EncodedSize(leader), 36u);
  EXPECT_EQ(R::EncodedSize(tp), 26u);
  EXPECT_EQ(R::EncodedSize(track), 30u);
  EXPECT_EQ(R::EncodedSize(mask), 84u);
  EXPECT_EQ(R::EncodedSize(stroke), 36u);
  EXPECT_EQ(R::EncodedSize(node), 50u);
  EXPECT_EQ(R::EncodedSize(*ring), 86916u);
}

// Compares encodings rather than fields, so a field that is written but lost on reading shows up
// as a changed byte. DecodeRecord also checks that the reader ends exactly at the end.
TEST(RecordLayouts, RecordsReadBackToTheSameBytes) {
  EXPECT_EQ(EncodeRecord(DecodeRecord<R::Arrow>(EncodeRecord(SampleArrow()))), EncodeRecord(SampleArrow()));
  EXPECT_EQ(EncodeRecord(DecodeRecord<R::Box>(EncodeRecord(SampleBox()))), EncodeRecord(SampleBox()));

  R::TrackingGraph graph;
  graph.m_version = 1;
  graph.points[1].id = 1;
  graph.points[2].position = {1, 2, 3};
  graph.links = {{1, 2}};
  graph.tracks[1].color[2] = 255;
  EXPECT_EQ(EncodeRecord(DecodeRecord<R::TrackingGraph>(EncodeRecord(graph))), EncodeRecord(graph));

  // The first label stays at its defaults with an empty text, the second has six text bytes: 4 +
  // 36 + 42 = 82. EncodedSize must add up the texts one by one and cannot multiply a fixed record
  // size by the count.
  std::vector<R::PlacedLeaderLabelInfo> labels(2);
  labels[1].text = "second";
  labels[1].version = 3;
  const auto read = DecodeRecord<std::vector<R::PlacedLeaderLabelInfo>>(EncodeRecord(labels));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[1].text, "second");
  EXPECT_EQ(R::EncodedSize(labels), EncodeRecord(labels).size());
}

// Selecting something must not make stored data look changed. The reference bytes are taken before
// the flags are set, and the decoded arrow has to fall back to the default, as the bytes hold
// nothing to restore the flag from.
TEST(RecordLayouts, SelectionFlagsDoNotChangeAnEncoding) {
  R::Arrow arrow = SampleArrow();
  R::Box box = SampleBox();
  const std::string arrowBytes = EncodeRecord(arrow), boxBytes = EncodeRecord(box);
  arrow.isSelected = true;
  box.isSelected = true;
  EXPECT_EQ(EncodeRecord(arrow), arrowBytes);
  EXPECT_EQ(EncodeRecord(box), boxBytes);
  EXPECT_FALSE(DecodeRecord<R::Arrow>(arrowBytes).isSelected);
}

TEST(RecordLayouts, EmptyVectorsOfAnyRecordAreFourZeroBytes) {
  const std::string zero(4, '\0');
  EXPECT_EQ(EncodeRecord(std::vector<R::ColorPoint>()), zero);
  EXPECT_EQ(EncodeRecord(std::vector<R::Arrow>()), zero);
  EXPECT_EQ(EncodeRecord(std::vector<R::PlacedLabelInfo>()), zero);
  EXPECT_EQ(EncodeRecord(std::vector<R::WhiteboardStroke>()), zero);
  EXPECT_EQ(EncodeRecord(std::vector<R::DrawingNode>()), zero);
  EXPECT_EQ(R::EncodedSize(std::vector<R::MaskStroke>()), 4u);
  EXPECT_EQ(R::EncodedSize(std::vector<R::ColorPoint>(3)), 4u + 3 * 20);
}

// Records come from narrations and peers: any cut or count that the data
// cannot hold is an error, never a crash or a huge allocation.
TEST(RecordLayouts, TruncatedAndImpossibleInputsThrow) {
  R::TrackingGraph graph;
  graph.points[1] = {};
  graph.links = {{1, 2}};
  graph.tracks[3] = {};
  // Readers and the whole encodings below are paired by index, so a new type has to be added at
  // the same place in both lists.
  const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> readers = {
      {"Arrow", [](const std::string& b) { DecodeRecord<R::Arrow>(b); }},
      {"TrackingGraph", [](const std::string& b) { DecodeRecord<R::TrackingGraph>(b); }},
      {"Labels", [](const std::string& b) { DecodeRecord<std::vector<R::PlacedLabelInfo>>(b); }},
      {"Ring", [](const std::string& b) { DecodeRecord<R::AudioFrameRing>(b); }},
  };
  R::PlacedLabelInfo label;
  label.text = "abc";
  const std::vector<std::string> whole = {EncodeRecord(SampleArrow()), EncodeRecord(graph),
                                          EncodeRecord(std::vector<R::PlacedLabelInfo>{label}),
                                          EncodeRecord(R::AudioFrameRing())};
  for (size_t r = 0; r < readers.size(); ++r) {
    SCOPED_TRACE(readers[r].first);
    const std::string& bytes = whole[r];
    // Short records are cut at each byte. The audio ring, at 86916 bytes, is cut in steps of 997,
    // which keeps it to 88 cuts. The loop stops before the full length, so each input lacks at
    // least its last byte and has to throw.
    for (size_t cut = 0; cut<bytes.size(); cut += bytes.size()> 1000 ? 997 : 1)
      EXPECT_THROW(readers[r].second(bytes.substr(0, cut)), std::runtime_error) << "cut at " << cut;
  }

  // Builds a count followed by a tail of zero bytes. The tail makes sure that the count itself can
  // be read and that it is the count, not a missing field, that the reader must refuse.
  auto withCount = [](int32_t count, size_t tail) {
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &count, 4);
    return bytes + std::string(tail, '\0');
  };
  // Negative and oversized counts, for vectors, keyed maps, links and strings.
  for (int32_t count : {-1, INT32_MIN, 1000, INT32_MAX}) {
    // A count of 1000 is plausible by itself but cannot fit: 40 bytes hold two ColorPoints. The
    // negative values must not turn into huge unsigned sizes, and INT32_MAX would ask for
    // gigabytes if memory were reserved before the check.
    SCOPED_TRACE(count);
    EXPECT_THROW(DecodeRecord<std::vector<R::ColorPoint>>(withCount(count, 40)), std::runtime_error);
    // The outer count of 1 is valid, so the bad count is met one level down, in the inner vector.
    EXPECT_THROW(
        DecodeRecord<std::vector<std::vector<R::MeasuringAnchor>>>(withCount(1, 0) + withCount(count, 8)),
        std::runtime_error);
    // The zero counts in front move the bad one along: right after the version it counts points,
    // after one empty list links, and after two tracks.
    std::string version(4, '\0');
    EXPECT_THROW(DecodeRecord<R::TrackingGraph>(version + withCount(count, 40)), std::runtime_error);
    EXPECT_THROW(DecodeRecord<R::TrackingGraph>(version + withCount(0, 0) + withCount(count, 40)),
                 std::runtime_error);
    EXPECT_THROW(DecodeRecord<R::TrackingGraph>(version + withCount(0, 0) + withCount(0, 0) +
                                          withCount(count, 40)),
                 std::runtime_error);
    // Twelve zero bytes stand for the position, so the count lands on the text length. Even 1000
    // is more than the eight bytes that follow.
    EXPECT_THROW(DecodeRecord<R::PlacedLabelInfo>(std::string(12, '\0') + withCount(count, 8)),
                 std::runtime_error);
  }
}

// ---- World-state snapshot ----

struct TestGlobal {
  // The snapshot looks at this field to decide on the trailer: 31 has one, 30 does not.
  int32_t version = 0;
  float clock = 0.0f;
};
// Writer and reader must keep the same field order. The two fields take 8 bytes, which the sizes
// and positions worked out in the tests below count on.
void Serialize(SB::StreamWriter& s, const TestGlobal& g) {
  Serialize(s, g.version);
  Serialize(s, g.clock);
}
void Serialize(SB::StreamReader& s, TestGlobal& g) {
  Serialize(s, g.version);
  Serialize(s, g.clock);
}
using Snapshot = R::WorldStateSnapshot<TestGlobal>;

// Gives a value's bytes as they lie in memory. The template argument sets the width, so
// Raw<int32_t>(5) is four bytes and Raw<uint64_t>(3) is eight; leaving it out for a plain literal
// would give an int.
template <class T>
std::string Raw(T value) {
  std::string bytes(sizeof value, '\0');
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

// Global record (version 31, clock 2.5), the section table as given, the
// section bytes (by default "sections"), and the version-31 trailer.
std::string SnapshotBytes(uint64_t count, const std::vector<uint64_t>& offsets,
                          const std::string& sections = "sections") {
  // The count is passed apart from the offsets so that a test can claim more sections than it
  // lists. The offsets start at byte 16, after 8 bytes of global record and 8 of count. In the
  // trailer the text has a 32-bit length and the file a 64-bit one.
  std::string bytes = Raw<int32_t>(31) + Raw<float>(2.5f) + Raw<uint64_t>(count);
  for (uint64_t offset : offsets) bytes += Raw(offset);
  bytes += Raw<uint64_t>(sections.size()) + sections;
  bytes += Raw<int32_t>(5) + "notes" + Raw<uint64_t>(3) + "xyz";
  return bytes;
}

std::string FileText(const SB::FileHandle& file) {
  return std::string(file.GetPointerConst(), file.GetSize());
}

TEST(WorldStateSnapshot, WritesThirtyFiveSectionsAndTheTrailerAboveVersion30) {
  Snapshot snapshot;
  snapshot.global.version = 31;
  snapshot.global.clock = 2.5f;
  std::vector<uint64_t> offsets;
  // The offsets run from 0 to 340, and the section bytes are filled up to 8 + 342 = 350 so that
  // the last offset still lies inside them.
  for (uint64_t i = 0; i < 35; ++i) offsets.push_back(snapshot.sections.offsets[i] = i * 10);
  const std::string sections = "sections" + std::string(342, '.');
  snapshot.sections.sections.Write(sections.data(), sections.size());
  snapshot.trailerText = "notes";
  snapshot.trailerFile.Write("xyz", 3);
  EXPECT_EQ(EncodeRecord(snapshot), SnapshotBytes(35, offsets, sections));

  const Snapshot read = DecodeRecord<Snapshot>(EncodeRecord(snapshot));
  EXPECT_EQ(read.global.clock, 2.5f);
  EXPECT_EQ(read.sections.offsets[34], 340u);
  EXPECT_EQ(FileText(read.sections.sections), sections);
  EXPECT_EQ(read.trailerText, "notes");
  EXPECT_EQ(FileText(read.trailerFile), "xyz");

  // Version 30 and below: no trailer.
  snapshot.global.version = 30;
  const std::string old = EncodeRecord(snapshot);
  // Global record, count, 35 offsets, byte count and sections: 8 + 8 + 280 + 8 + 350 = 654, with
  // nothing behind them.
  EXPECT_EQ(old.size(), 8 + 8 + 35 * 8 + 8 + sections.size());
  EXPECT_TRUE(DecodeRecord<Snapshot>(old).trailerText.empty());
}

TEST(WorldStateSnapshot, ReadsCountsOneToThirtyFiveCarryingTheLastOffsetForward) {
  const std::string sections(256, 's');
  for (uint64_t count = 1; count <= 35; ++count) {
    SCOPED_TRACE(count);
    std::vector<uint64_t> offsets;
    // With 35 sections the last offset is 202, inside the 256 section bytes. With a count of 4 the
    // table gives 100, 103, 106 and 109, and entries 4 to 34 must then hold 109 too.
    for (uint64_t i = 0; i < count; ++i) offsets.push_back(100 + 3 * i);
    const Snapshot read = DecodeRecord<Snapshot>(SnapshotBytes(count, offsets, sections));
    for (uint64_t i = 0; i < 35; ++i)
      EXPECT_EQ(read.sections.offsets[i], 100 + 3 * std::min(i, count - 1));
    EXPECT_EQ(FileText(read.sections.sections), sections);
    EXPECT_EQ(read.trailerText, "notes");
  }
}

TEST(WorldStateSnapshot, NewerOrEmptySectionTablesAreRefusedBeforeAnySectionByte) {
  struct Case {
    uint64_t count;
    const char* message;
  };
  for (const Case& c :
       {Case{36, "Cannot read this WorldState, which is from a newer version of Velmora"},
        Case{UINT64_MAX, "Cannot read this WorldState, which is from a newer version of Velmora"},
        Case{0, "Cannot read this WorldState: its section table has 0 sections"}}) {
    SCOPED_TRACE(c.count);
    // The file has 36 real offsets whatever the count says, so a reader that went on would find
    // data to take. Stopping at byte 16, behind the global record and the count, shows that the
    // count alone led to the refusal. This also matters for UINT64_MAX, where count times eight
    // would overflow.
    SB::FileHandle file = FixedRecordFile(SnapshotBytes(c.count, std::vector<uint64_t>(36, 1)));
    SB::StreamReader reader(file);
    Snapshot snapshot;
    try {
      Serialize(reader, snapshot);
      ADD_FAILURE() << "read without an error";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
    EXPECT_EQ(file.Tell(), 16u) << "nothing after the count was read";
    EXPECT_EQ(snapshot.sections.sections.GetSize(), 0u);
  }
}

TEST(WorldStateSnapshot, DamagedSnapshotsThrow) {
  std::vector<uint64_t> offsets(35, 7);
  const std::string bytes = SnapshotBytes(35, offsets);
  // The 332 bytes are cut at each position, the trailer included. Version 31 makes the trailer
  // mandatory, so a file that ends right after its sections is an error too.
  for (size_t cut = 0; cut < bytes.size(); ++cut)
    EXPECT_THROW(DecodeRecord<Snapshot>(bytes.substr(0, cut)), std::runtime_error) << "cut at " << cut;
  // Section byte counts beyond the data, and a trailer string that claims too much.
  std::string tooLong = bytes;
  // Position of the section byte count: 8 for the global record, 8 for the table's count and 280
  // for the offsets, so 296.
  const size_t sectionCount = 8 + 8 + 35 * 8;
  // These bytes are the largest signed 64-bit number, so adding it to the read position could
  // overflow before a comparison with the file size.
  std::memcpy(tooLong.data() + sectionCount, "\xff\xff\xff\xff\xff\xff\xff\x7f", 8);
  EXPECT_THROW(DecodeRecord<Snapshot>(tooLong), std::runtime_error);
  std::string badText = bytes;
  // Sixteen bytes on, past the byte count and the eight section bytes, lies the trailer text's
  // length. Read as a signed int32 it is -16, read as unsigned nearly 4 GiB; both must be refused.
  std::memcpy(badText.data() + sectionCount + 16, "\xf0\xff\xff\xff", 4);
  EXPECT_THROW(DecodeRecord<Snapshot>(badText), std::runtime_error);
}

// Offsets from another participant that point outside the 8 section bytes,
// or make a section's length negative: the whole snapshot is refused with
// one logged line, and the snapshot read into keeps what it held.
TEST(WorldStateSnapshot, SectionOffsetsOutsideTheSectionBytesRefuseTheWholeSnapshot) {
  struct Case {
    const char* name;
    uint64_t count;
    std::vector<uint64_t> offsets;
    const char* message;  // empty: the snapshot reads
  };
  // An offset equal to the byte count is allowed: the section starts at the end and is empty. The
  // next case uses 9 to pin the limit to the exact byte.
  std::vector<uint64_t> allAtEnd(35, 8);
  std::vector<uint64_t> pastEnd(35, 8);
  pastEnd[34] = 9;
  std::vector<uint64_t> farPastEnd(35, 0);
  // The zeros after section 7 also go backwards, but the sections are checked in order, so the
  // message must name section 7 and its distance past the end.
  farPastEnd[7] = UINT64_MAX;
  std::vector<uint64_t> decreasing(35, 4);
  // The offsets read 0, then 4 up to section 19, then 3. All lie inside the eight bytes, so it is
  // the order alone that fails, at section 20.
  decreasing[0] = 0;
  decreasing[20] = 3;
  const std::vector<Case> cases = {
      {"every section empty at the end", 35, allAtEnd, ""},
      {"last section one byte past the end", 35, pastEnd,
       "Cannot read this WorldState: section 34 starts at byte 9, past the end of its 8 section "
       "bytes"},
      {"the largest offset", 35, farPastEnd,
       "Cannot read this WorldState: section 7 starts at byte 18446744073709551615, past the end "
       "of its 8 section bytes"},
      {"a section before the previous one", 35, decreasing,
       "Cannot read this WorldState: section 20 starts at byte 3, before the previous section in "
       "its 8 section bytes"},
      {"a short table whose last offset is carried past the end",
       2,
       {0, 100},
       "Cannot read this WorldState: section 1 starts at byte 100, past the end of its 8 section "
       "bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The target is filled with recognisable values first. If the reader stored parts as it went,
    // the clock, offsets, sections or text would no longer hold these values after the exception.
    Snapshot snapshot;
    snapshot.global.clock = 7.0f;
    snapshot.sections.offsets.fill(1);
    snapshot.sections.sections.Write("old", 3);
    snapshot.trailerText = "kept";
    // The sink is created before the read so that it catches what the reader logs; a snapshot that
    // reads well must log nothing.
    VelmoraTest::RecordingSink log;
    SB::FileHandle file = FixedRecordFile(SnapshotBytes(c.count, c.offsets));
    SB::StreamReader reader(file);
    if (!*c.message) {
      EXPECT_NO_THROW(Serialize(reader, snapshot));
      for (uint64_t offset : snapshot.sections.offsets) EXPECT_EQ(offset, 8u);
      EXPECT_TRUE(log.Calls().empty()) << log.Text();
      continue;
    }
    try {
      Serialize(reader, snapshot);
      ADD_FAILURE() << "read without an error";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
    // Nothing of the refused snapshot was taken over.
    EXPECT_EQ(snapshot.global.clock, 7.0f);
    EXPECT_EQ(snapshot.sections.offsets[0], 1u);
    EXPECT_EQ(FileText(snapshot.sections.sections), "old");
    EXPECT_EQ(snapshot.trailerText, "kept");
    // Logged once, as an error naming the section.
    const std::vector<std::string> calls = log.Calls();
    // The severity prefix is recorded as an entry of its own, so counting entries equal to it
    // counts the logged errors, independent of the message text.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "E: "), 1) << log.Text();
    EXPECT_TRUE(log.Contains(std::string("E: ") + c.message + "\n")) << log.Text();
  }
}

// The table starts with 100 bytes from earlier use and then reads eight. A reader that wrote over
// the old content without dropping it would leave 92 stale bytes behind. The input begins at the
// count, as a bare table has no global record.
TEST(WorldStateSnapshot, AReadTableHoldsOnlyTheSectionBytesRead) {
  R::WorldStateSectionTable table;
  table.sections.Write(std::string(100, 'x').data(), 100);
  std::string bytes = Raw<uint64_t>(1) + Raw<uint64_t>(0) + Raw<uint64_t>(8) + "sections";
  SB::FileHandle file = FixedRecordFile(bytes);
  SB::StreamReader reader(file);
  Serialize(reader, table);
  EXPECT_EQ(FileText(table.sections), "sections");
}

// Replays the fuzz target's body over its seeds and the inputs kept from
// earlier fuzzing runs.
int ReplayFuzzFolder(const std::filesystem::path& folder, void (*body)(const uint8_t*, size_t)) {
  int count = 0;
  if (!std::filesystem::is_directory(folder)) return 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    SCOPED_TRACE(entry.path().string());
    const std::string bytes = VelmoraTest::ReadFileBytes(entry.path());
    // The body reports nothing back: an input fails through a crash or an escaping exception, and
    // the trace above names the file for failures recorded meanwhile.
    body(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ++count;
  }
  return count;
}

TEST(WorldStateSnapshot, FuzzSeedsAndKeptInputsRead) {
  const std::filesystem::path fuzz = VelmoraTest::SourceDir() / "fuzz";
  // The seed folder must give at least three inputs, or a wrong path would pass unnoticed. The
  // count for the kept inputs is ignored, since that folder may be absent.
  EXPECT_GE(
      ReplayFuzzFolder(fuzz / "seeds" / "worldstate", VelmoraFuzz::WorldStateSnapshotOneInput), 3);
  ReplayFuzzFolder(fuzz / "regressions" / "worldstate", VelmoraFuzz::WorldStateSnapshotOneInput);
  // The seeds are whole snapshots and graphs that read without an error.
  for (const char* seed : {"snapshot-v31", "snapshot-v30-three-sections"}) {
    SCOPED_TRACE(seed);
    const std::string bytes = VelmoraTest::ReadFileBytes(fuzz / "seeds" / "worldstate" / seed);
    SB::FileHandle file = FixedRecordFile(bytes);
    SB::StreamReader reader(file);
    // The fuzz target's global record: a version and a list of names.
    int32_t version = 0;
    std::vector<std::string> names;
    // The global record has to be read first, in this order, to bring the reader to the start of
    // the section table. The trailer behind the table is left unread here.
    Serialize(reader, version);
    Serialize(reader, names);
    R::WorldStateSectionTable table;
    EXPECT_NO_THROW(Serialize(reader, table));
    // Both seeds hold the same number of section bytes, although one of them lists fewer sections
    // than the full table.
    EXPECT_EQ(table.sections.GetSize(), 576u);
  }
  EXPECT_NO_THROW(DecodeRecord<R::TrackingGraph>(
      VelmoraTest::ReadFileBytes(fuzz / "seeds" / "worldstate" / "tracking-graph")));
  // The seeds whose section offsets leave the section bytes are refused.
  for (const char* seed : {"snapshot-offset-past-end", "snapshot-offsets-decreasing"}) {
    SCOPED_TRACE(seed);
    const std::string bytes = VelmoraTest::ReadFileBytes(fuzz / "seeds" / "worldstate" / seed);
    SB::FileHandle file = FixedRecordFile(bytes);
    SB::StreamReader reader(file);
    int32_t version = 0;
    std::vector<std::string> names;
    Serialize(reader, version);
    Serialize(reader, names);
    R::WorldStateSectionTable table;
    // Replaying a seed shows that it does not crash, but not that it is refused. Here the table
    // must throw, stay empty and log an error for section 2, so the seeds keep covering the offset
    // checks.
    VelmoraTest::RecordingSink log;
    EXPECT_THROW(Serialize(reader, table), std::runtime_error);
    EXPECT_EQ(table.sections.GetSize(), 0u);
    EXPECT_TRUE(log.Contains("Cannot read this WorldState: section 2 starts at byte"))
        << log.Text();
  }
}

}  // namespace
