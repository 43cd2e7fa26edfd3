// Card records: the binary form byte for byte, the second-project block,
// records cut short at every length, and the JSON form with its mended
// readings (settings as an object, incomplete rotations).
#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <json/json.h>

#include "SBFramework/SBFileSystem/SBFileHandle.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "cards/CardRecord.h"
#include "support/TestSupport.h"

namespace {

// Checks the two stored forms of a card record by writing it, reading it back and comparing.
// Encode and Decode run WriteCardRecord and ReadCardRecord over memory files, so the binary tests
// can compare exact bytes, cut them anywhere and read the pieces. The JSON tests go through Parse,
// FromJson and ToJson instead. Full supplies a filled card with both flags set; the tests build
// their own cards, so their order does not matter.
std::string Encode(const CardRecord& card) {
  auto* memory = new SB::MemoryFileAppenable();
  SB::FileHandle handle(memory, boost::filesystem::path());
  WriteCardRecord(handle, card);
  // Copied out while the handle is still in scope: the memory file was given to it and is not
  // deleted here.
  return std::string(memory->GetPointerConst(), memory->GetSize());
}

// The handle lives only inside this call, so it cannot outlast `bytes`, even when the caller
// passes a temporary.
CardRecord Decode(const std::string& bytes) {
  SB::FileHandle handle(new SB::MemoryFileNoCopy(bytes.data(), bytes.size()),
                        boost::filesystem::path());
  return ReadCardRecord(handle);
}

std::string Hex(const std::string& bytes) {
  std::string out;
  char digits[3];
  // Unsigned on purpose: a negative char such as 0x80 would format as ffffff80 and be cut to "ff"
  // by the three-byte buffer.
  for (unsigned char c : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", c);
    out += digits;
  }
  return out;
}

// Two digits a byte, to match Hex: Zeros(12) is 24 characters, a vector of three zero floats.
std::string Zeros(int bytes) { return std::string(static_cast<size_t>(bytes) * 2, '0'); }

Json::Value Parse(const std::string& text) {
  Json::Value value;
  std::string errors;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  // EXPECT rather than ASSERT, because an ASSERT cannot be used in a function that returns a
  // value. After a failure the test goes on with whatever was parsed.
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors;
  return value;
}

// Both flags must be set for the second-project block to be written and read back. The lengths of
// m_shaderSettings_2 (2) and m_projectName_2 (10) are counted in the size check of the block test,
// so change them together.
CardRecord Full() {
  CardRecord card;
  card.m_user_position = {1.5f, -2.0f, 3.25f};
  card.m_user_rotation = glm::quat(0.5f, 0.5f, -0.5f, 0.5f);
  card.m_scene_position = {4.0f, 5.0f, 6.0f};
  card.m_scene_rotation = glm::quat(0.0f, 1.0f, 0.0f, 0.0f);
  card.m_scene_scale = {2.0f, 2.0f, 2.0f};
  card.m_position_2 = {-1.0f, 0.0f, 1.0f};
  card.m_rotation_2 = glm::quat(0.0f, 0.0f, 0.0f, 1.0f);
  card.m_scale_2 = {0.5f, 0.5f, 0.5f};
  card.m_title = "20261220093000";
  card.m_description = "No Description";
  card.m_projectName = "brain";
  card.m_projectName_2 = "brain-mask";
  card.m_shaderSettings = "{\"ActiveRenderer\":\"Surface\"}";
  card.m_shaderSettings_2 = "{}";
  card.m_imageFilename = "pic.png";
  card.m_imageDataFull = "iVBORw0KGgo=";
  card.m_imageDataThumbnail = "iVBO";
  card.m_currentFrame = 7;
  card.m_hasPose = true;
  card.m_has_2 = true;
  return card;
}

}  // namespace

TEST(CardRecordBinary, ADefaultRecordIsItsHundredAndOneBytesAndReadsBackEqual) {
  const std::string one = "0000803f";
  // Two positions (12 bytes each) with their rotations (16 each, w last) and a scale (12) make 68
  // bytes. Seven empty strings are seven zero 4-byte lengths (28), then come frame -1 (4) and pose
  // flag 0 (1): 101 in all.
  const std::string expected = Zeros(12) + Zeros(12) + one + Zeros(12) + Zeros(12) + one + one +
                               one + one + Zeros(28) + "ffffffff" + "00";
  const std::string bytes = Encode(CardRecord());
  EXPECT_EQ(bytes.size(), 101u);
  EXPECT_EQ(Hex(bytes), expected);
  EXPECT_TRUE(Decode(bytes) == CardRecord());
}

TEST(CardRecordBinary, TheSecondProjectBlockFollowsThePoseOnly) {
  const CardRecord full = Full();
  struct Case {
    bool hasPose, has2;
    size_t size;      // bytes written
    bool secondRead;  // the _2 fields come back
  } cases[] = {
      {true, true, 0, true},
      {true, false, 0, false},  // the block is written, its flag 0 ends the record
      {false, true, 0, false},  // no block at all
      {false, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.hasPose) + "/" + std::to_string(c.has2));
    CardRecord card = full;
    card.m_hasPose = c.hasPose;
    card.m_has_2 = c.has2;
    const std::string bytes = Encode(card);
    const CardRecord back = Decode(bytes);
    // The same card without a pose ends at its pose flag, which gives the length of everything
    // before the block.
    const std::string first = Encode([&] {
      CardRecord head = card;
      head.m_hasPose = false;
      return head;
    }());
    // The block adds 61 bytes: its flag (1), position, rotation and scale (12 + 16 + 12 = 40), and
    // two strings with 4-byte lengths, "{}" (4 + 2) and "brain-mask" (4 + 10). m_has_2 changes the
    // flag's value, not the size.
    EXPECT_EQ(bytes.size(), c.hasPose ? first.size() + 1 + 40 + 4 + 2 + 4 + 10 : first.size());
    EXPECT_EQ(back.m_has_2, c.secondRead);
    EXPECT_EQ(back.m_hasPose, c.hasPose);
    EXPECT_EQ(back.m_title, full.m_title);
    EXPECT_EQ(back.m_projectName, full.m_projectName);
    EXPECT_EQ(back.m_currentFrame, 7);
    if (c.secondRead) {
      EXPECT_TRUE(back == card);
    } else {
      // With flag 0 the values written after it must not reach the record, although the bytes are
      // there.
      const CardRecord defaults;
      EXPECT_EQ(back.m_projectName_2, "");
      EXPECT_EQ(back.m_shaderSettings_2, "");
      EXPECT_TRUE(back.m_scale_2 == defaults.m_scale_2);
      EXPECT_TRUE(back.m_rotation_2 == defaults.m_rotation_2);
    }
  }
}

// Every cut before the end of item 14 fails with the stream's error; a cut
// right after it is a complete record; a cut inside a begun block fails.
TEST(CardRecordBinary, ARecordCutShortAtEveryLengthFailsWithTheStreamError) {
  CardRecord card = Full();
  const std::string bytes = Encode(card);
  card.m_hasPose = false;
  // The pose flag takes one byte whether set or not, so this length also marks the end of item 14
  // in `bytes`.
  const size_t head = Encode(card).size();
  for (size_t length = 0; length < bytes.size(); ++length) {
    SCOPED_TRACE(length);
    const std::string cut = bytes.substr(0, length);
    if (length == head) {
      // The last byte kept is the pose flag, still 1; the block's own flag is gone and reads as
      // not set.
      const CardRecord back = Decode(cut);
      EXPECT_TRUE(back.m_hasPose);
      EXPECT_FALSE(back.m_has_2);
      continue;
    }
    // Only std::runtime_error is caught, so an exception of another type fails the test too.
    try {
      Decode(cut);
      ADD_FAILURE() << "read without error";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()).rfind("IO Error. Failed on ", 0), 0u) << error.what();
    }
  }
  EXPECT_TRUE(Decode(bytes) == Full());
}

TEST(CardRecordJson, FromJsonReadsPosesSettingsAndIgnoresWrongTypes) {
  struct Case {
    const char* name;
    const char* json;
    // True once a position or a rotation was really read: {"X":4} counts, with Y and Z as 0, but a
    // component of the wrong type or a rotation without W does not.
    bool hasPose;
    glm::vec3 position;
    glm::quat rotation;  // w, x, y, z
    std::string title;
  } cases[] = {
      {"pose as text",
       R"({"pose":"{\"position\":{\"X\":1,\"Y\":2,\"Z\":3},\"rotation\":{\"X\":0,\"Y\":0,\"Z\":1,\"W\":0}}"})",
       true,
       {1, 2, 3},
       glm::quat(0, 0, 0, 1),
       ""},
      {"sceneSpec wins, pose fills the rest",
       R"({"pose":{"position":{"X":1,"Y":1,"Z":1},"rotation":{"X":1,"Y":0,"Z":0,"W":0}},
           "sceneSpec":{"position":{"X":9,"Y":8,"Z":7}}})",
       true,
       {9, 8, 7},
       glm::quat(0, 1, 0, 0),
       ""},
      {"numeric title ignored", R"({"title":5})", false, {0, 0, 0}, glm::quat(1, 0, 0, 0), "kept"},
      {"missing position component reads 0",
       R"({"pose":{"position":{"X":4}}})",
       true,
       {4, 0, 0},
       glm::quat(1, 0, 0, 0),
       ""},
      {"rotation without W keeps its default",
       R"({"pose":{"rotation":{"X":0,"Y":0,"Z":0}}})",
       false,
       {0, 0, 0},
       glm::quat(1, 0, 0, 0),
       ""},
      {"non-numeric component keeps the field",
       R"({"pose":{"position":{"X":"a","Y":1,"Z":1}}})",
       false,
       {0, 0, 0},
       glm::quat(1, 0, 0, 0),
       ""},
      {"pose text that is not JSON",
       R"({"pose":"{not json"})",
       false,
       {0, 0, 0},
       glm::quat(1, 0, 0, 0),
       ""},
      {"pose of the wrong type",
       R"({"pose":[1,2,3]})",
       false,
       {0, 0, 0},
       glm::quat(1, 0, 0, 0),
       ""},
      {"not an object", R"([1])", false, {0, 0, 0}, glm::quat(1, 0, 0, 0), "kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CardRecord card;
    // A non-empty start value tells a title left alone from one that was cleared.
    card.m_title = "kept";
    card.FromJson(Parse(c.json));
    EXPECT_EQ(card.m_hasPose, c.hasPose);
    EXPECT_TRUE(card.m_user_position == c.position);
    EXPECT_TRUE(card.m_user_rotation == c.rotation)
        << card.m_user_rotation.x << " " << card.m_user_rotation.y << " " << card.m_user_rotation.z
        << " " << card.m_user_rotation.w;
    // The other rows carry no title in their JSON, so their empty `title` is only a filler and is
    // not compared.
    if (std::string(c.name) != "numeric title ignored" && std::string(c.name) != "not an object")
      continue;
    EXPECT_EQ(card.m_title, c.title);
  }
}

TEST(CardRecordJson, ToJsonThenFromJsonGivesTheSameCard) {
  CardRecord card = Full();
  // The settings as a new card holds them: the stream output of their value.
  std::ostringstream settings;
  // The settings are compared as text further down, so they must start in the layout the stream
  // output gives; the compact text from Full differs in whitespace.
  settings << Parse(
      R"({"ActiveRenderer":"Surface","Renders":{"Surface":{"Sliders":{"u_a":1.5}}}})");
  card.m_shaderSettings = settings.str();
  const Json::Value json = card.ToJson();
  EXPECT_TRUE(json["satelliteData"].isObject());
  EXPECT_EQ(json["name"].asString(), "brain");
  EXPECT_EQ(json["frame"].asInt(), 7);
  CardRecord back;
  back.FromJson(json);
  EXPECT_TRUE(back.m_hasPose);
  EXPECT_EQ(back.m_shaderSettings, card.m_shaderSettings);
  EXPECT_EQ(back.m_title, card.m_title);
  EXPECT_EQ(back.m_description, card.m_description);
  EXPECT_EQ(back.m_projectName, card.m_projectName);
  EXPECT_EQ(back.m_currentFrame, card.m_currentFrame);
  EXPECT_TRUE(back.m_user_position == card.m_user_position);
  EXPECT_TRUE(back.m_user_rotation == card.m_user_rotation);
  EXPECT_TRUE(back.m_scene_position == card.m_scene_position);
  EXPECT_TRUE(back.m_scene_rotation == card.m_scene_rotation);
  EXPECT_TRUE(back.m_scene_scale == card.m_scene_scale);
  // Settings text that reads as a number, a word or a string (or starts as
  // one, found by fuzzing) travels as text and comes back as it was.
  for (const char* text : {"42", "true", "\"quoted\"", "3}, \"rotation\": {\" 0, \"W\":11}}"}) {
    SCOPED_TRACE(text);
    card.m_shaderSettings = text;
    CardRecord again;
    again.FromJson(card.ToJson());
    EXPECT_EQ(again.m_shaderSettings, text);
    // Comparing the JSON as well covers every field it carries, and whether the settings travelled
    // as text or as an object.
    EXPECT_EQ(again.ToJson(), card.ToJson());
  }
  // Empty settings travel as an empty text and come back empty.
  card.m_shaderSettings.clear();
  // A Json::Value compares its type too, so null or an empty object would not pass here.
  EXPECT_EQ(card.ToJson()["satelliteData"], Json::Value(""));
  CardRecord empty;
  empty.FromJson(card.ToJson());
  EXPECT_EQ(empty.m_shaderSettings, "");
}

// Nesting deeper than the JSON reader takes makes it throw: a pose text or
// stored settings of that kind are refused like any text that is not JSON,
// and nothing leaves the record's members.
TEST(CardRecordJson, TextsNestedDeeperThanTheReaderTakesAreRefusedNotThrown) {
  // The brackets balance, so depth is the only thing wrong: 5000 levels against jsoncpp's default
  // limit of 1000.
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  Json::Value json(Json::objectValue);
  json["title"] = "deep";
  json["pose"] = deep;
  json["scenePose"] = deep;
  CardRecord card;
  EXPECT_NO_THROW(card.FromJson(json));
  // A refused pose must not stop the remaining fields from being read.
  EXPECT_EQ(card.m_title, "deep");
  EXPECT_FALSE(card.m_hasPose);
  card.m_shaderSettings = deep;
  Json::Value out;
  EXPECT_NO_THROW(out = card.ToJson());
  EXPECT_EQ(out["satelliteData"], Json::Value(deep)) << "kept as the text it is";
}
