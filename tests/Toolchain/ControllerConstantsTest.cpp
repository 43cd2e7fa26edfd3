// The controller label constants reader over documents written here: keys,
// states, the fixed two-part entries, section order, colours kept in range,
// values that are not four numbers, and the kept fuzz inputs replayed.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "Toolchain/ControllerConstants.h"
#include "support/TestSupport.h"

namespace {

// Feeds small XML texts to ParseControllerConstants and compares the dictionaries, the problem
// list and the result code that come back. Most tests go through Parse, whose measuring callback
// stands in for a text engine: it answers a size that depends on the text length alone and can
// record what it was handed. ParseControllerVec4 and ControllerFontColour are also called
// directly, for numbers at the edge of what a float or an int can hold. The last two tests read
// files below the source directory instead of inline text.
struct Measured {
  std::string text;
  glm::ivec4 colour;
};

// Parses one document and returns the output even when the result code is not the expected one,
// because the code is checked with EXPECT and not ASSERT. With a null measured the callback still
// answers sizes and just records nothing.
ControllerConstants Parse(const std::string& xml, std::vector<Measured>* measured = nullptr,
                          ControllerConstantsResult expected = ControllerConstantsResult::Ok) {
  ControllerConstants out;
  const ControllerConstantsResult result = ParseControllerConstants(
      xml.data(), xml.size(),
      [measured](const std::string& text, const glm::ivec4& colour) {
        if (measured) measured->push_back({text, colour});
        // Ten per byte and a fixed height make stored sizes predictable: "Paint again" has 11
        // characters and gives (110, 20), an empty text gives (0, 20).
        return glm::ivec2(static_cast<int>(text.size()) * 10, 20);
      },
      out);
  // Both sides are cast to int because a scoped enum has no stream output of its own, so a
  // mismatch is reported as two plain numbers.
  EXPECT_EQ(static_cast<int>(result), static_cast<int>(expected));
  return out;
}

// A key is the tool name, the string name and the state joined without separators, so "Mask",
// "_trigger_str" and "1" give "Mask_trigger_str1". An empty state and an absent one both become
// "0", which makes the first two elements share a key: five elements leave four entries.
TEST(ControllerConstants, StringsAreKeyedByToolNameAndStateWithAnEmptyStateAsZero) {
  const ControllerConstants c = Parse(R"(<constants><strings>
      <tool name="Mask"><string name="_trigger_str" state="" value="Paint"/>
        <string name="_trigger_str" value="Paint again"/>
        <string name="_trigger_str" state="1" value="Erase"/>
        <string name="_grip_str" state="2"/></tool>
      <tool><string name="_menu_str" value="Menu"/></tool></strings></constants>)");
  const std::vector<std::tuple<std::string, std::string, glm::ivec2>> expected = {
      {"Mask_trigger_str0", "Paint again", {110, 20}},  // the later element replaces
      {"Mask_trigger_str1", "Erase", {50, 20}},
      {"Mask_grip_str2", "", {0, 20}},   // no value: an empty text, still stored
      {"_menu_str0", "Menu", {40, 20}},  // no tool name: no prefix
  };
  // The loop below looks up expected keys and would not notice an extra one; comparing the sizes
  // first does.
  EXPECT_EQ(c.strings.size(), expected.size());
  for (const auto& [key, text, size] : expected) {
    SCOPED_TRACE(key);
    // Stops here on a missing key, since at() below would throw instead of reporting which key was
    // absent.
    ASSERT_EQ(c.strings.count(key), 1u);
    EXPECT_EQ(c.strings.at(key), text);
    EXPECT_EQ(c.textSizes.at(key), size);
  }
}

// Here the name may itself end in a digit, and the state is still appended: "Mask_" with
// "trigger_str_0" and no state is stored as "Mask_trigger_str_00".
TEST(ControllerConstants, TwoPartEntriesNeedAnActionAndTheFixedOnesReplaceTheFile) {
  const ControllerConstants c = Parse(R"(<constants><newStrings>
      <tool name="Mask_">
        <string name="trigger_str_0" action="Hold" description="Paint"/>
        <string name="trigger_str_0" state="1" action="" description="Erase"/>
        <string name="dial_str_1" action="Push" description="Menu"/>
        <string name="dial_str_1" action="Turn" description="Size"/>
        <string name="menu_str_0" action="Tap" description="Not the fixed one"/>
      </tool>
      <tool name="Clip"><string name="_trigger_str_0" action="Press" description="Cut"/></tool>
      </newStrings></constants>)");
  using Entry = std::pair<std::string, std::string>;
  EXPECT_EQ(c.actionStrings.at("Mask_trigger_str_00"), Entry("Hold", "Paint"));
  EXPECT_EQ(c.actionStrings.count("Mask_trigger_str_01"), 0u) << "empty action: not stored";
  // The Push and Turn elements form the same key, and the later one stays.
  EXPECT_EQ(c.actionStrings.at("Mask_dial_str_10"), Entry("Turn", "Size"));
  // The five fixed entries of each tool element, after its strings.
  const std::vector<std::pair<std::string, Entry>> fixed = {
      {"menu_str_00", {"Press", "Menu"}},         {"face_str0", {"Press", "Switch Tool"}},
      {"grip_str_00", {"Press", "Switch Tool"}},  {"mic_str0", {"Hold", "Voice Command"}},
      {"menu_str_10", {"Hold", "Voice Command"}},
  };
  for (const auto& [name, entry] : fixed) {
    SCOPED_TRACE(name);
    EXPECT_EQ(c.actionStrings.at("Mask_" + name), entry);
    // Behind a prefix without "_" they are stored, but under keys no label
    // forms ("Clipmenu_str_00", never "Clip_menu_str_00").
    EXPECT_EQ(c.actionStrings.at("Clip" + name), entry);
    EXPECT_EQ(c.actionStrings.count("Clip_" + name), 0u);
  }
  EXPECT_EQ(c.actionStrings.at("Mask_menu_str_00"), Entry("Press", "Menu"))
      << "the fixed entry replaced the file's";
  // This name brings its own leading underscore, so it forms a usable key behind "Clip" although
  // the fixed entries of the same tool do not.
  EXPECT_EQ(c.actionStrings.at("Clip_trigger_str_00"), Entry("Press", "Cut"));
}

TEST(ControllerConstants, ColoursAreReadBeforeStringsWhateverTheOrderInTheFile) {
  const std::string colours =
      R"(<colors><vec4 name="font_color" value="200 100 50 255"/></colors>)";
  const std::string strings =
      R"(<strings><tool name="T"><string name="_menu_str" value="Menu"/></tool></strings>)";
  const std::string offsets =
      R"(<offsets><device name="vive"><vec4 name="_menu_offset" value="1 2 3 1"/></device></offsets>)";
  // In the first two orders the strings stand before the colours. A reader that measured texts in
  // file order would hand the callback a zero colour there and pass just the third order.
  for (const std::string& body :
       {strings + colours + offsets, offsets + strings + colours, colours + strings + offsets}) {
    SCOPED_TRACE(body);
    std::vector<Measured> measured;
    const ControllerConstants c = Parse("<constants>" + body + "</constants>", &measured);
    // One string means one measurement, and the indexing below relies on there being one.
    ASSERT_EQ(measured.size(), 1u);
    EXPECT_EQ(measured[0].text, "Menu");
    EXPECT_EQ(measured[0].colour, glm::ivec4(200, 100, 50, 255));
    EXPECT_EQ(c.vectors.at("vive_menu_offset"), glm::vec4(1, 2, 3, 1));
  }
  // Without a font colour the measurement sees (0, 0, 0, 0), and the lookup
  // leaves that entry behind, as the labels' own lookups do.
  std::vector<Measured> measured;
  const ControllerConstants c = Parse("<constants>" + strings + "</constants>", &measured);
  ASSERT_EQ(measured.size(), 1u);
  EXPECT_EQ(measured[0].colour, glm::ivec4(0));
  EXPECT_EQ(c.vectors.at("font_color"), glm::vec4(0));
}

// Covers the number forms a vector value may take: surrounding and repeated spaces, a leading
// plus, and an exponent, with -1e-3 read as -0.001. Device and component names prefix the key just
// as tool names do.
TEST(ControllerConstants, OffsetsOfDevicesAndComponentsAndIcons) {
  const ControllerConstants c = Parse(R"(<constants>
      <icons><icon name="menu_icon" value="menu.pvr"/><icon name="mic_icon"/></icons>
      <offsets>
        <component name="radialMenu"><vec4 name="_up_offset" value=" 0 0.5 -1e-3  1 "/></component>
        <device name="oculus_r"><vec4 name="_menu_offset_tl_0" value="-1.5 +2 3 4"/></device>
      </offsets></constants>)");
  EXPECT_EQ(c.vectors.at("radialMenu_up_offset"), glm::vec4(0.0f, 0.5f, -0.001f, 1.0f));
  EXPECT_EQ(c.vectors.at("oculus_r_menu_offset_tl_0"), glm::vec4(-1.5f, 2.0f, 3.0f, 4.0f));
  EXPECT_EQ(c.icons.at("menu_icon"), "menu.pvr");
  // An icon without a value is kept under its name with an empty text, and it does not count as a
  // problem.
  EXPECT_EQ(c.icons.at("mic_icon"), "");
  EXPECT_TRUE(c.problems.empty());
}

TEST(ControllerConstants, AValueThatIsNotFourNumbersIsLeftOutAndNamed) {
  // The cases are no number, too few, too many, commas, words, a trailing letter and hexadecimal.
  // The last matters because the C library's strtof would accept "0x1".
  const char* const bad[] = {"",        "1 2 3",    "1 2 3 4 5", "1,2,3,4",
                             "a b c d", "1 2 3 4x", "0x1 2 3 4"};
  for (const char* value : bad) {
    SCOPED_TRACE(value);
    const ControllerConstants c =
        Parse(std::string(R"(<constants><colors><vec4 name="bg_color" value=")") + value +
              R"("/></colors></constants>)");
    EXPECT_EQ(c.vectors.count("bg_color"), 0u);
    // A bad value adds exactly one problem, whose text must contain the entry's name so that the
    // message leads to the line in the XML.
    ASSERT_EQ(c.problems.size(), 1u);
    EXPECT_NE(c.problems[0].find("bg_color"), std::string::npos);
  }
  glm::vec4 v;
  // 1e40 is above the largest float, about 3.4e38, so it is stored as infinity. Such values pass
  // the reader and are brought into range later, by ControllerFontColour.
  ASSERT_TRUE(ParseControllerVec4("1e40 -1e40 nan inf", v)) << "out of range is still a number";
  EXPECT_TRUE(std::isinf(v.x));
  EXPECT_TRUE(std::isnan(v.z));
}

// Converting a NaN, or a float outside the range of int, to int is undefined behaviour in C++, so
// the limits have to be applied before the conversion. 3e9 is above 2147483647 and must still give
// 255, and NaN gives 0.
TEST(ControllerConstants, FontColoursReachTheTextEngineWithinZeroTo255) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    glm::vec4 stored;
    glm::ivec4 used;
  } rows[] = {
      {{255.9f, 0.9f, 17.5f, 128.0f}, {255, 0, 17, 128}},  // truncated toward zero
      {{inf, -inf, nan, 1e30f}, {255, 0, 0, 255}},
      {{-0.5f, -300.0f, 256.0f, 3e9f}, {0, 0, 255, 255}},
  };
  for (const auto& row : rows) EXPECT_EQ(ControllerFontColour(row.stored), row.used);
}

// Two different failures: unclosed elements are not XML at all, while a well-formed document with
// another root element is reported as NoRoot. Neither may leave entries behind.
TEST(ControllerConstants, DocumentsWithoutConstantsGiveEmptyDictionaries) {
  const ControllerConstants notXml =
      Parse("<constants><colors>", nullptr, ControllerConstantsResult::NotXml);
  EXPECT_TRUE(notXml.vectors.empty());
  const ControllerConstants noRoot =
      Parse("<other><colors/></other>", nullptr, ControllerConstantsResult::NoRoot);
  EXPECT_TRUE(noRoot.vectors.empty());
}

// The shipped file: every key the labels look up for the shipped tools is
// there, so nothing the user sees is silently left out.
TEST(ControllerConstants, TheShippedFileHasEveryKeyTheLabelsLookUp) {
  const std::string bytes = VelmoraTest::ReadFileBytes(VelmoraTest::SourceDir() /
                                                       "resources/gui/ControllerConstants.xml");
  const ControllerConstants c = Parse(bytes);
  // The streamed message is evaluated only when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(c.problems.empty()) << c.problems.front();
  for (const char* key :
       {"font_color", "bg_color", "vive_menu_ref_offset", "oculus_l_mic_ref_offset",
        "oculus_r_face_ref_offset", "reverb_l_face_offset", "win_r_dial_offset"})
    EXPECT_EQ(c.vectors.count(key), 1u) << key;
  for (const char* x : {"_menu", "_grip", "_trigger", "_dial"})
    for (const char* hand : {"_r", "_l"})
      for (const char* corner : {"_tl_", "_br_", "_bl_"})
        for (const char* i : {"0", "1"}) {
          // Four parts, two hands, three corners and two indices make 48 keys, the first being
          // "oculus_r_menu_offset_tl_0".
          const std::string key = std::string("oculus") + hand + x + "_offset" + corner + i;
          EXPECT_EQ(c.vectors.count(key), 1u) << key;
        }
  for (const char* d : {"_up", "_down", "_left", "_right", "_upLeft", "_upRight", "_downLeft",
                        "_downRight", "_center"})
    EXPECT_EQ(c.vectors.count(std::string("radialMenu") + d + "_offset"), 1u) << d;
  EXPECT_EQ(c.actionStrings.count("Pointer_menu_str_00"), 1u);
  EXPECT_EQ(c.strings.count("Mask_trigger_str1"), 1u);
  EXPECT_EQ(c.icons.at("menu_icon"), "menu_icon.pvr");
}

// Inputs the fuzz target was seeded with (a colour of "inf" and of a huge
// number among them) or found: each reads without a
// fault (the sanitizer builds catch undefined behaviour), and every colour
// the text engine would see is within range.
TEST(ControllerConstants, KeptFuzzInputsReadCleanly) {
  // Counts the inputs read, so that the check at the end fails if the folders are missing or empty
  // instead of the test passing without having parsed anything.
  int files = 0;
  for (const char* folder :
       {"fuzz/regressions/controller-constants", "fuzz/seeds/controller-constants"}) {
    const std::filesystem::path path = VelmoraTest::SourceDir() / folder;
    if (!std::filesystem::is_directory(path)) continue;  // no crash kept yet
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
      SCOPED_TRACE(entry.path().string());
      const std::string bytes = VelmoraTest::ReadFileBytes(entry.path());
      ControllerConstants out;
      std::vector<glm::ivec4> colours;
      // The result code is not compared, so malformed documents may be among the inputs; what
      // counts is that the call returns and what colours it handed out.
      ParseControllerConstants(
          bytes.data(), bytes.size(),
          [&colours](const std::string&, const glm::ivec4& colour) {
            colours.push_back(colour);
            return glm::ivec2(0);
          },
          out);
      for (const glm::ivec4& colour : colours)
        for (int i = 0; i < 4; ++i) {
          EXPECT_GE(colour[i], 0);
          EXPECT_LE(colour[i], 255);
        }
      ++files;
    }
  }
  EXPECT_GE(files, 2);
}

}  // namespace
