// Binary serialisation streams: the byte forms of every encoding, the exact
// error texts, container read semantics, nested files, and lengths or counts
// that the data cannot hold.

#include <gtest/gtest.h>

#include <cstring>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "AllocationTracker.h"
#include "SBFramework/SBFileSystem/SBDiskFile.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "serialisation/SBSerialisation.h"
#include "support/TestSupport.h"

namespace {

// Starts empty and extends as it is written, so an encoder never fails here for lack of room.
SB::FileHandle Growing() { return SB::FileHandle(new SB::MemoryFileAppenable(), "blob"); }

// Holds exactly the given bytes and no room beyond them. Readers hit the end after the last byte,
// and the writer error cases use the same file as a limited space: three bytes of room cannot take
// a 4-byte Int.
SB::FileHandle Fixed(const std::string& bytes) {
  return SB::FileHandle(new SB::MemoryFileCopy(bytes.data(), bytes.size()), "fixed");
}

// Takes the bytes straight from the memory image, so it suits memory files but not disk files. The
// explicit size keeps zero bytes in the result, and the file's position plays no part.
std::string Contents(const SB::FileHandle& file) {
  return std::string(file.GetPointerConst(), file.GetSize());
}

template <class T>
std::string Encode(const T& value) {
  // A fresh file for each call means that the result is the encoding of this value alone, with
  // nothing before or after it.
  SB::FileHandle file = Growing();
  SB::StreamWriter writer(file);
  Serialize(writer, value);
  return Contents(file);
}

// Reads one value and also checks that no bytes are left over, so an encoding that is longer than
// what the reader takes fails even when the value looks right. The check is an EXPECT, so the
// value is still returned for the caller to compare.
template <class T>
T Decode(const std::string& bytes) {
  SB::FileHandle file = Fixed(bytes);
  SB::StreamReader reader(file);
  T value{};
  Serialize(reader, value);
  EXPECT_EQ(file.Tell(), file.GetSize()) << "the reader consumes exactly the encoding";
  return value;
}

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // The loop variable must be unsigned: where char is signed, 0xFE would be negative and the shift
  // would index before the digits. As unsigned it gives 15 and 14, hence "FE".
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Each value kind: its bytes, and it reads back equal.
template <class T>
void ExpectForm(const T& value, const std::string& hex) {
  const std::string bytes = Encode(value);
  EXPECT_EQ(Hex(bytes), hex);
  // Needs only operator== from T; the hex text tells which value failed.
  EXPECT_TRUE(Decode<T>(bytes) == value) << hex;
}

// Numbers are stored lowest byte first at their full width, and negative ones in two's complement:
// -2 as an int16_t is 0xFFFE, so FE then FF. Floats follow their IEEE bits, 1.0f being 0x3F800000.
// A change to any of these bytes would make streams written earlier read differently.
TEST(Serialisation, PrimitiveByteForms) {
  ExpectForm<int32_t>(1, "01 00 00 00");
  ExpectForm<int32_t>(-2, "FE FF FF FF");
  ExpectForm<uint32_t>(0xA1B2C3D4u, "D4 C3 B2 A1");
  ExpectForm<int16_t>(-2, "FE FF");
  ExpectForm<uint16_t>(0x1234, "34 12");
  ExpectForm<int64_t>(-1, "FF FF FF FF FF FF FF FF");
  ExpectForm<uint64_t>(0x0102030405060708ull, "08 07 06 05 04 03 02 01");
  ExpectForm<float>(1.0f, "00 00 80 3F");
  ExpectForm<double>(1.0, "00 00 00 00 00 00 F0 3F");
  ExpectForm<bool>(true, "01");
  ExpectForm<bool>(false, "00");
  ExpectForm<uint8_t>(0xFE, "FE");
  ExpectForm<int8_t>(-3, "FD");
  ExpectForm<char>('A', "41");
}

// Strings, vectors and maps start with a 4-byte count. Pairs, std::array, glm types and C arrays
// have a size fixed by their type and store just their elements.
TEST(Serialisation, CompoundByteForms) {
  ExpectForm<std::string>("", "00 00 00 00");
  // The literal converts through const char*, which stops at the first zero, so the string holds
  // two characters. The next case passes a length to keep the inner zero.
  ExpectForm<std::string>("ab\0c", "02 00 00 00 61 62");
  ExpectForm<std::string>(std::string("a\0b", 3), "03 00 00 00 61 00 62");
  ExpectForm(std::vector<int32_t>{1, 2}, "02 00 00 00 01 00 00 00 02 00 00 00");
  // The outer count 2 is followed by "x" as length 1 and byte 78, then by the empty string as a
  // bare zero length.
  ExpectForm(std::vector<std::string>{"x", ""}, "02 00 00 00 01 00 00 00 78 00 00 00 00");
  // Entries follow the map's key order, not the order of the initialiser: key 1 comes first
  // although 2 is listed first.
  ExpectForm(std::map<int16_t, std::string>{{2, "b"}, {1, "a"}},
             "02 00 00 00 01 00 01 00 00 00 61 02 00 01 00 00 00 62");
  // Six bytes, 2 + 4: the members are written one after the other, without the padding that the
  // pair usually has in memory.
  ExpectForm(std::pair<uint16_t, uint32_t>{1, 2}, "01 00 02 00 00 00");
  ExpectForm(std::array<uint8_t, 3>{1, 2, 3}, "01 02 03");
  ExpectForm(glm::vec3(1.0f, 0.0f, -2.0f), "00 00 80 3F 00 00 00 00 00 00 00 C0");
  ExpectForm(glm::vec4(0.0f, 0.0f, 0.0f, 1.0f), "00 00 00 00 00 00 00 00 00 00 00 00 00 00 80 3F");
  ExpectForm(glm::ivec4(1, -1, 2, 3), "01 00 00 00 FF FF FF FF 02 00 00 00 03 00 00 00");

  // A matrix goes column by column: m[0][1] is column 0, row 1.
  glm::mat4 m(0.0f);
  m[0][1] = 1.0f;
  m[3][0] = 2.0f;
  const std::string bytes = Encode(m);
  ASSERT_EQ(bytes.size(), 64u);
  // Element [0][1] is the second float, at offset 4.
  EXPECT_EQ(Hex(bytes.substr(4, 4)), "00 00 80 3F");
  // Element [3][0] follows three full columns of four floats, so it sits at 3 * 16 = 48; 2.0f is
  // 0x40000000.
  EXPECT_EQ(Hex(bytes.substr(48, 4)), "00 00 00 40");
  EXPECT_TRUE(Decode<glm::mat4>(bytes) == m);

  // C arrays: the elements, no count.
  const int16_t array[2] = {1, -1};
  EXPECT_EQ(Hex(Encode(array)), "01 00 FF FF");
  int16_t back[2] = {};
  // Decode returns its value, which an array type cannot do, so the array is read in place here.
  SB::FileHandle file = Fixed(Encode(array));
  SB::StreamReader reader(file);
  Serialize(reader, back);
  EXPECT_EQ(back[1], -1);
}

// The writer stores a bool as 00 or 01, but input may carry other bytes. Copying one of them raw
// into a bool would give an invalid value, so the reader has to turn it into true.
TEST(Serialisation, BoolByteOtherThanZeroOrOneReadsTrue) {
  EXPECT_TRUE(Decode<bool>(std::string(1, '\x02')));
  EXPECT_TRUE(Decode<bool>(std::string(1, '\xFF')));
}

TEST(Serialisation, StreamSharesThePositionOfItsHandle) {
  SB::FileHandle file = Growing();
  SBSerialisation::Write(file, std::string("abc"));
  // Four bytes of length and three characters.
  EXPECT_EQ(file.Tell(), 7u);
  SBSerialisation::Write(file, std::vector<std::string>{"d"});
  // Nine more bytes: 4 for the count, 4 for the length of "d" and 1 for its character.
  EXPECT_EQ(file.Tell(), 16u);
  // Reads continue from the handle's position, which the writes left at the end. They must also
  // come in the order of the writes, since these encodings carry no type or name.
  file.Seek(0);
  std::string text;
  std::vector<std::string> list;
  SBSerialisation::Read(file, text);
  SBSerialisation::Read(file, list);
  EXPECT_EQ(text, "abc");
  EXPECT_EQ(list, std::vector<std::string>{"d"});
  EXPECT_EQ(file.Tell(), file.GetSize());
}

// ---- Error texts ----

struct ErrorCase {
  // Becomes part of the test's name, so it must be unique within its instantiation and hold only
  // letters, digits and underscores.
  const char* label;
  std::string bytes;  // the data to read (or the room a writer has)
  // Takes the handle rather than a stream, so that one case type serves readers, writers and the
  // calls that work on a handle directly.
  std::function<void(SB::FileHandle&)> run;
  const char* text;
};

// A run that throws nothing yields a marker that matches no expected text, so a missing error
// fails the comparison. Exceptions not derived from std::runtime_error, such as std::bad_alloc or
// std::length_error, are not caught here and fail the test by themselves.
std::string ErrorText(const ErrorCase& c, SB::FileHandle& file) {
  try {
    c.run(file);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "<no error>";
}

class SerialisationErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(SerialisationErrors, ThrowsTheExactText) {
  const ErrorCase& c = GetParam();
  // For a writer case the content of these bytes doesn't matter, just their number.
  SB::FileHandle file = Fixed(c.bytes);
  EXPECT_EQ(ErrorText(c, file), c.text);
}

// Builds a case that reads a T from the given bytes through a stream. With the default of no
// bytes, the first read already fails.
template <class T>
ErrorCase ReadError(const char* label, const char* text, std::string bytes = "") {
  return {label, bytes,
          [](SB::FileHandle& f) {
            SB::StreamReader r(f);
            T value{};
            Serialize(r, value);
          },
          text};
}

// Builds a case that writes a value-initialised T into a file with as many bytes of room as the
// string has. The value is irrelevant, since it is the lack of room that causes the error.
template <class T>
ErrorCase WriteError(const char* label, const char* text, std::string room = "") {
  return {label, room,
          [](SB::FileHandle& f) {
            SB::StreamWriter w(f);
            Serialize(w, T{});
          },
          text};
}

// The line numbers are compared like the rest of the text, so a change to them in the messages has
// to be made here too. Several inputs stop just short of what is needed: three bytes for an Int,
// seven for an Int64, two floats for a vec3. In VectorElementMissing two inner vectors are claimed
// with 8 bytes left, which their 4-byte counts could fill; the first uses all 8 for its count and
// one element, so the second finds no count. Inputs with zero bytes pass their length, because a
// plain literal would end at the first zero.
INSTANTIATE_TEST_SUITE_P(
    Readers, SerialisationErrors,
    ::testing::Values(
        ReadError<uint8_t>("UInt8", "IO Error. Failed on ReadByte in SBSerialisation.h line 175"),
        ReadError<int8_t>("Int8", "IO Error. Failed on ReadByte in SBSerialisation.h line 167"),
        ReadError<char>("Char", "IO Error. Failed on ReadByte in SBSerialisation.h line 183"),
        ReadError<int32_t>("Int", "IO Error. Failed on ReadInt in SBSerialisation.h line 191",
                           "abc"),
        ReadError<uint32_t>("UInt", "IO Error. Failed on ReadUInt in SBSerialisation.h line 199"),
        ReadError<int16_t>("Int16", "IO Error. Failed on ReadInt16 in SBSerialisation.h line 207",
                           "a"),
        ReadError<uint16_t>("UInt16",
                            "IO Error. Failed on ReadUInt16 in SBSerialisation.h line 215"),
        ReadError<int64_t>("Int64", "IO Error. Failed on ReadInt64 in SBSerialisation.h line 223",
                           "1234567"),
        ReadError<uint64_t>("UInt64",
                            "IO Error. Failed on ReadUInt64 in SBSerialisation.h line 231"),
        ReadError<float>("Float", "IO Error. Failed on ReadFloat in SBSerialisation.h line 239"),
        ReadError<double>("Double", "IO Error. Failed on ReadDouble in SBSerialisation.h line 247"),
        ReadError<bool>("Bool", "IO Error. Failed on ReadBool in SBSerialisation.h line 255"),
        ReadError<std::string>("StringLength",
                               "IO Error. Failed on ReadInt in SBSerialisation.h line 152", "ab"),
        ReadError<std::string>("StringPastTheEnd",
                               "IO Error. Failed on Read in SBSerialisation.h line 159",
                               std::string("\x0A\0\0\0abc", 7)),
        ReadError<std::string>("StringNegativeLength",
                               "IO Error. Failed on Read in SBSerialisation.h line 159",
                               std::string("\xFF\xFF\xFF\xFF", 4)),
        ErrorCase{"HandleStringLength", "ab",
                  [](SB::FileHandle& f) {
                    // The same two bytes as in StringLength, but read through the handle: the
                    // failure then comes from the general Int read, with another line in its text.
                    std::string s;
                    SBSerialisation::Read(f, s);
                  },
                  "IO Error. Failed on ReadInt in SBSerialisation.h line 191"},
        ErrorCase{"HandleStringPastTheEnd", std::string("\x0A\0\0\0abc", 7),
                  [](SB::FileHandle& f) {
                    // Length 10 with three characters there. The handle path reports a ReadByte
                    // failure where the stream path reports Read, so both texts are pinned.
                    std::string s;
                    SBSerialisation::Read(f, s);
                  },
                  "IO Error. Failed on ReadByte in SBSerialisation.h line 183"},
        ReadError<glm::vec3>("Vec3PartlyThere",
                             "IO Error. Failed on ReadFloat in SBSerialisation.h line 239",
                             std::string(8, '\0')),
        ReadError<std::vector<int32_t>>("VectorNegativeCount",
                                        "IO Error. Count -1 exceeds the 0 bytes left in "
                                        "SBSerialisation",
                                        std::string("\xFF\xFF\xFF\xFF", 4)),
        // Two Ints claimed with four bytes left is refused at the count; an
        // element can go missing only where elements vary in size.
        ReadError<std::vector<int32_t>>("VectorCountBeyondItsElements",
                                        "IO Error. Count 2 exceeds the 4 bytes left in "
                                        "SBSerialisation",
                                        std::string("\x02\0\0\0\x01\0\0\0", 8)),
        ReadError<std::vector<std::vector<int32_t>>>(
            "VectorElementMissing", "IO Error. Failed on ReadInt in SBSerialisation.h line 191",
            std::string("\x02\0\0\0\x01\0\0\0\x01\0\0\0", 12)),
        ReadError<SB::FileHandle>("NestedSizeMissing",
                                  "IO Error. Failed on ReadUInt64 in SBSerialisation.h line 231",
                                  "abc")),
    [](const auto& info) { return std::string(info.param.label); });

// Most cases have no room at all; Int has three bytes where it needs four. StringCharacters has
// five: the length takes four, 'a' the fifth, and 'b' fails as a single byte. StringLength has
// none, so it fails on the length itself.
INSTANTIATE_TEST_SUITE_P(
    Writers, SerialisationErrors,
    ::testing::Values(
        WriteError<uint8_t>("UInt8", "IO Error. Failed on WriteByte in SBSerialisation.h line 54"),
        WriteError<int8_t>("Int8", "IO Error. Failed on WriteByte in SBSerialisation.h line 62"),
        WriteError<char>("Char", "IO Error. Failed on WriteByte in SBSerialisation.h line 70"),
        WriteError<int32_t>("Int", "IO Error. Failed on WriteInt in SBSerialisation.h line 78",
                            "abc"),
        WriteError<uint32_t>("UInt", "IO Error. Failed on WriteUInt in SBSerialisation.h line 86"),
        WriteError<int16_t>("Int16", "IO Error. Failed on WriteInt16 in SBSerialisation.h line 94"),
        WriteError<uint16_t>("UInt16",
                             "IO Error. Failed on WriteUInt16 in SBSerialisation.h line 102"),
        WriteError<int64_t>("Int64",
                            "IO Error. Failed on WriteInt64 in SBSerialisation.h line 110"),
        WriteError<uint64_t>("UInt64",
                             "IO Error. Failed on WriteUInt64 in SBSerialisation.h line 118"),
        WriteError<float>("Float", "IO Error. Failed on WriteFloat in SBSerialisation.h line 126"),
        WriteError<double>("Double",
                           "IO Error. Failed on WriteDouble in SBSerialisation.h line 134"),
        WriteError<bool>("Bool", "IO Error. Failed on WriteBool in SBSerialisation.h line 142"),
        ErrorCase{"StringCharacters", std::string(5, '\0'),
                  [](SB::FileHandle& f) { SBSerialisation::Write(f, std::string("abc")); },
                  "IO Error. Failed on WriteByte in SBSerialisation.h line 70"},
        ErrorCase{"StringLength", "",
                  [](SB::FileHandle& f) { SBSerialisation::Write(f, std::string("abc")); },
                  "IO Error. Failed on WriteInt in SBSerialisation.h line 78"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Serialisation, FailedReadKeepsWhatWasReadAndThePosition) {
  // Three strings claimed, two there: the count fits the bytes left (each
  // string takes at least its 4-byte length), the third read fails.
  SB::FileHandle file = Fixed(std::string("\x03\0\0\0\x03\0\0\0abc\x02\0\0\0de", 17));
  std::vector<std::string> values;
  SB::StreamReader reader(file);
  EXPECT_THROW(Serialize(reader, values), std::runtime_error);
  // The third element is already in the vector when its read throws. After a failed read the size
  // is therefore no sign of how many elements are valid.
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0], "abc");
  EXPECT_EQ(values[1], "de");
  // The count takes 4 bytes, "abc" 4 + 3 and "de" 4 + 2, which makes 17. The failed read of the
  // third length leaves the position there.
  EXPECT_EQ(file.Tell(), 17u);
}

TEST(Serialisation, CountBeyondTheElementsTheBytesLeftHoldIsRefusedUnread) {
  // Three Ints claimed, eight bytes left: refused before any element is read.
  SB::FileHandle file = Fixed(std::string("\x03\0\0\0\x01\0\0\0\x02\0\0\0", 12));
  // Starts with one element, so that a refused read, which must leave the vector alone, can be
  // told from one that clears it first.
  std::vector<int32_t> values = {7};
  SB::StreamReader reader(file);
  try {
    Serialize(reader, values);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    // Three Ints need 12 bytes. The text gives the claimed count and the bytes left, not the bytes
    // needed.
    EXPECT_STREQ(error.what(), "IO Error. Count 3 exceeds the 8 bytes left in SBSerialisation");
  }
  EXPECT_EQ(values, std::vector<int32_t>{7});
  // Just the count has been consumed.
  EXPECT_EQ(file.Tell(), 4u);
}

// ---- Container reads ----

TEST(Serialisation, VectorReadEndsWithExactlyTheCountRead) {
  // Longer than the encoded list, so a read that merely overwrote the front would leave "oldest"
  // and "ancient" behind. The second new string is empty and must still replace "older".
  std::vector<std::string> values = {"old", "older", "oldest", "ancient"};
  SB::FileHandle file = Fixed(Encode(std::vector<std::string>{"new", ""}));
  SBSerialisation::Read(file, values);
  EXPECT_EQ(values, (std::vector<std::string>{"new", ""}));
}

// Unlike a vector read, a map read merges: key 1 stays, 2 is replaced and 3 is added. Code that
// wants exactly the map in the stream has to start from an empty one.
TEST(Serialisation, MapReadReplacesPresentKeysWithoutClearing) {
  std::map<int32_t, std::string> values = {{1, "kept"}, {2, "old"}};
  SB::FileHandle file = Fixed(Encode(std::map<int32_t, std::string>{{2, "new"}, {3, "added"}}));
  SB::StreamReader reader(file);
  Serialize(reader, values);
  EXPECT_EQ(values, (std::map<int32_t, std::string>{{1, "kept"}, {2, "new"}, {3, "added"}}));

  SB::FileHandle negative = Fixed(std::string("\xFF\xFF\xFF\xFF", 4));
  SB::StreamReader negativeReader(negative);
  // Here too maps differ from vectors, which throw on a count of -1: the map read returns normally
  // and leaves the entries as they were.
  Serialize(negativeReader, values);
  EXPECT_EQ(values.size(), 3u) << "a negative count reads no entries";
}

// One body for both directions, consulting the stream's flags.
struct Record {
  int32_t version = 0;
  std::vector<std::string> names;
  std::map<std::string, glm::vec3> points;
};

// The order of the calls is the stream layout for both directions, so a field added or moved here
// changes what is written as well as what is read. The parameter is a non-const reference because
// reading fills it; a const Record therefore cannot be passed, even for writing.
template <class Stream>
void Serialize(Stream& s, Record& r) {
  // Needed because map reads merge: without the reset, old entries of points would survive. When
  // writing, the record must stay as it is.
  if (s.m_isReading) r = Record();
  Serialize(s, r.version);
  Serialize(s, r.names);
  Serialize(s, r.points);
}

TEST(Serialisation, RecordSerialiserServesBothDirections) {
  Record out;
  out.version = 2;
  out.names = {"a", "b"};
  out.points["p"] = glm::vec3(1, 2, 3);
  SB::FileHandle file = Growing();
  SB::StreamWriter writer(file);
  Serialize(writer, out);

  Record in;
  // An entry that is not in the stream, to prove that the serialiser resets the record before
  // reading.
  in.points["stale"] = glm::vec3(0);
  file.Seek(0);
  SB::StreamReader reader(file);
  Serialize(reader, in);
  EXPECT_EQ(in.version, 2);
  EXPECT_EQ(in.names, out.names);
  // Must come before the lookup below, since operator[] would insert a missing "p" and change the
  // size.
  EXPECT_EQ(in.points.size(), 1u);
  EXPECT_TRUE(in.points["p"] == glm::vec3(1, 2, 3));
}

// ---- Lengths and counts the data cannot hold ----

struct HugeCase {
  const char* label;
  std::string bytes;
  std::function<void(SB::FileHandle&)> run;
};

class SerialisationHugeCounts : public ::testing::TestWithParam<HugeCase> {};

TEST_P(SerialisationHugeCounts, RefusedBeforeAllocating) {
  SB::FileHandle file = Fixed(GetParam().bytes);
  // Created once the file exists, so that the file's own buffer stays out of the measurement.
  VelmoraTest::LargestAllocation allocation;
  EXPECT_THROW(GetParam().run(file), std::runtime_error);
  // The inputs are 12 or 16 bytes long. The limit leaves room for small allocations such as the
  // error text, but not for a buffer sized by the claimed count.
  EXPECT_LT(allocation.Bytes(), 4096u);
}

// A record with a serialiser of its own, larger in memory than in a stream.
struct Wide {
  int32_t id = 0;
  glm::mat4 frame{1.0f};
  std::string label;
};

// A record takes at least 4 + 64 + 4 = 72 bytes in a stream, the last four being the length of an
// empty label.
template <class Stream>
void Serialize(Stream& s, Wide& w) {
  if (s.m_isReading) w = Wide();
  Serialize(s, w.id);
  Serialize(s, w.frame);
  Serialize(s, w.label);
}

// A short input whose count claims as many elements as it has bytes left
// (each element then fails on a length of 0x01010101 or runs out): the
// memory a read may take stays near the input's size, whatever the element
// takes in memory (an 8 MiB input claiming 8 Mi 4x4 matrices once drove a
// 512 MiB allocation).
struct AmplifyCase {
  const char* label;
  std::function<void(SB::FileHandle&)> run;
};

class SerialisationAmplification : public ::testing::TestWithParam<AmplifyCase> {};

TEST_P(SerialisationAmplification, MemoryFollowsTheInputNotTheCount) {
  // 8 MiB, or 8388608 bytes. The count below is 8388604, exactly the number of bytes that follow
  // it.
  constexpr size_t kInput = 8u << 20;
  std::string bytes(kInput, '\x01');
  const int32_t count = static_cast<int32_t>(kInput - 4);
  // Copies the count in the machine's own byte order, which matches the stream's form on
  // little-endian machines.
  std::memcpy(bytes.data(), &count, 4);
  SB::FileHandle file = Fixed(bytes);
  // Gives up the test's own 8 MiB; from here on the file has to live on its own copy of the bytes.
  bytes = std::string();
  VelmoraTest::LargestAllocation allocation;
  EXPECT_THROW(GetParam().run(file), std::runtime_error);
  // Twice the input, 16 MiB, tolerates some spare capacity in a growing container. Making room for
  // the claimed count at once would break the limit: 8388604 vec3 of 12 bytes come to about 96
  // MiB.
  EXPECT_LE(allocation.Bytes(), 2 * kInput) << GetParam().label;
}

// The element type is all that varies between these cases, since the test builds one input for
// them all.
template <class T>
AmplifyCase Amplify(const char* label) {
  return AmplifyCase{label, [](SB::FileHandle& f) {
                       T value;
                       SBSerialisation::Read(f, value);
                     }};
}

// Covers elements of fixed size, elements with a length of their own, a record with its own
// serialiser, and maps. A map sees the same key bytes wherever it reads, so repeated entries would
// fall on one key.
INSTANTIATE_TEST_SUITE_P(
    Counts, SerialisationAmplification,
    ::testing::Values(Amplify<std::vector<glm::mat4>>("Mat4"),
                      Amplify<std::vector<glm::vec3>>("Vec3"),
                      Amplify<std::vector<std::string>>("Strings"),
                      Amplify<std::vector<std::vector<int32_t>>>("Vectors"),
                      Amplify<std::vector<std::pair<int64_t, double>>>("Pairs"),
                      Amplify<std::vector<Wide>>("Records"),
                      Amplify<std::map<int32_t, glm::mat4>>("MapOfMat4"),
                      Amplify<std::map<int64_t, Wide>>("MapOfRecords")),
    [](const auto& info) { return std::string(info.param.label); });

// The count 0x7FFFFFFF, 2147483647, with eight bytes after it. The literal is split because a hex
// escape takes every hex digit that follows: joined, \x7F would swallow "abcdef" as well.
const std::string kHugeInt(
    "\xFF\xFF\xFF\x7F"
    "abcdefgh",
    12);
// The same idea for a nested file, whose size is a 64-bit number: 8 bytes of size, then 8 of
// content.
const std::string kHugeUInt64(
    "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x7F"
    "abcdefgh",
    16);

INSTANTIATE_TEST_SUITE_P(Counts, SerialisationHugeCounts,
                         ::testing::Values(HugeCase{"StreamString", kHugeInt,
                                                    [](SB::FileHandle& f) {
                                                      // Strings are read by different code through a
                                                      // stream and through a handle, so each way has its
                                                      // own case.
                                                      SB::StreamReader r(f);
                                                      std::string s;
                                                      Serialize(r, s);
                                                    }},
                                           HugeCase{"HandleString", kHugeInt,
                                                    [](SB::FileHandle& f) {
                                                      std::string s;
                                                      SBSerialisation::Read(f, s);
                                                    }},
                                           HugeCase{"Vector", kHugeInt,
                                                    [](SB::FileHandle& f) {
                                                      // The eight bytes left would hold a single element.
                                                      std::vector<uint64_t> v;
                                                      SBSerialisation::Read(f, v);
                                                    }},
                                           HugeCase{"Map", kHugeInt,
                                                    [](SB::FileHandle& f) {
                                                      std::map<int32_t, int32_t> m;
                                                      SBSerialisation::Read(f, m);
                                                    }},
                                           HugeCase{"NestedFile", kHugeUInt64,
                                                    [](SB::FileHandle& f) {
                                                      // The target can grow, so the failure has to come
                                                      // from the source being too short and not from a
                                                      // full target.
                                                      SB::FileHandle target(
                                                          new SB::MemoryFileAppenable(), "target");
                                                      SBSerialisation::Read(f, target);
                                                    }}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- Nested files ----

TEST(Serialisation, EmptyNestedFileIsEightZeroBytesAndLeavesTheTargetAlone) {
  SB::FileHandle empty = Growing();
  // Just the 64-bit size, which is zero, with no content after it.
  const std::string bytes = Encode(empty);
  EXPECT_EQ(Hex(bytes), "00 00 00 00 00 00 00 00");

  SB::FileHandle target = Growing();
  target.Write("keep", 4);
  SB::FileHandle source = Fixed(bytes);
  SBSerialisation::Read(source, target);
  // Reading an empty nested file doesn't truncate the target. Whoever needs an empty result must
  // pass an empty target.
  EXPECT_EQ(Contents(target), "keep");
  EXPECT_EQ(source.Tell(), 8u);
}

TEST(Serialisation, NestedFilesCopyFromAndToMemoryAndDisk) {
  VelmoraTest::TempDir dir;
  // 3145745 bytes, an odd number, so a copy made in power-of-two blocks ends with a partial block.
  std::string content(3 * 1048576 + 17, '\0');
  // The pattern repeats every 320 bytes, and no power of two is a multiple of 320. A block of such
  // a size that is lost, doubled or misplaced therefore shows up in the comparison.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 5);
  VelmoraTest::WriteFileBytes(dir / "nested.bin", content);

  // Disk source (no memory image) into a growing memory file, after a prefix.
  SB::FileHandle nested(new SB::DiskFile((dir / "nested.bin").string(), SB::IFile::FILE_READ),
                        "nested.bin");
  nested.Seek(100);  // the nested file is written from offset 0 whatever its position
  SB::FileHandle blob = Growing();
  SBSerialisation::Write(blob, int32_t(7));
  SBSerialisation::Write(blob, nested);
  SBSerialisation::Write(blob, int32_t(8));
  // The first Int, the 64-bit size, the content and the last Int. An ASSERT, because the seeks and
  // reads below rely on this layout.
  ASSERT_EQ(blob.GetSize(), 4 + 8 + content.size() + 4);

  // Memory source into a disk target, then the same through a disk source.
  blob.Seek(4);
  const auto target = dir / "copy.bin";
  {
    // The inner block lets go of the handle before the file is read back, so the comparison sees
    // the finished file.
    SB::FileHandle out(new SB::DiskFile(target.string(), SB::IFile::FILE_WRITE_UPDATE), "copy");
    SBSerialisation::Read(blob, out);
  }
  EXPECT_EQ(VelmoraTest::ReadFileBytes(target), content);
  int32_t tail = 0;
  SBSerialisation::Read(blob, tail);
  // Reading 8 here shows that the nested read stopped right after its content and left the
  // position on the next value.
  EXPECT_EQ(tail, 8);

  VelmoraTest::WriteFileBytes(dir / "blob.bin", Contents(blob));
  SB::FileHandle diskBlob(new SB::DiskFile((dir / "blob.bin").string(), SB::IFile::FILE_READ),
                          "blob");
  diskBlob.Seek(4);
  SB::FileHandle memoryTarget = Growing();
  SBSerialisation::Read(diskBlob, memoryTarget);
  EXPECT_EQ(Contents(memoryTarget), content);
  // The position ends after the content, with the last Int still unread, so the disk source too is
  // consumed no further than the nested file.
  EXPECT_EQ(diskBlob.Tell(), 4 + 8 + content.size());
}

}  // namespace
