// The about list from licenses.json texts, and the shipped file.
#include <gtest/gtest.h>

#include <string>

#include "Application/AboutJSONParser.h"
#include "support/TestSupport.h"

namespace {

// Holds two special cases: "zlib" appears twice with different licence texts, and "Boost" has no
// license member.
const char* const kTwoEntries = R"({
  "version": "3", "revisionDate": "2026-01-01",
  "VelmoraLibs": [
    {"name": "zlib", "license": "Zlib", "website": "https://zlib.net"},
    {"name": "GLFW", "license": "Zlib", "website": "https://www.glfw.org"},
    {"name": "zlib", "license": "second copy", "website": "x"},
    {"name": "Boost", "website": "https://www.boost.org"}
  ]})";

// The second parse has to replace the first, giving four entries and not eight. Four also shows
// that the duplicate "zlib" stays in the list.
TEST(AboutList, ParsingTwiceKeepsOneCopy) {
  AboutJSONParser parser;
  parser.ParseAboutText(kTwoEntries);
  parser.ParseAboutText(kTwoEntries);
  const auto list = parser.GetLicenseList();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].name, "zlib");
  EXPECT_EQ(list[1].website, "https://www.glfw.org");
  EXPECT_EQ(list[3].license, "");  // a missing member reads as empty
}

TEST(AboutList, LookupIsExactAndTheFirstDuplicateWins) {
  AboutJSONParser parser;
  parser.ParseAboutText(kTwoEntries);
  struct Case {
    const char* name;
    const char* license;
  };
  // The failing names differ from "zlib" by case, a missing letter or a trailing space. "Zlib" is
  // also the licence text of two entries, so its case shows that the lookup compares names only.
  // An empty expected licence stands for "not found", where the other members must be empty too.
  for (const Case& c : {Case{"zlib", "Zlib"}, Case{"ZLIB", ""}, Case{"Zlib", ""},
                        Case{"zli", ""}, Case{"zlib ", ""}, Case{"GLFW", "Zlib"}, Case{"", ""}}) {
    const auto entry = parser.GetLicenseEntry(c.name);
    EXPECT_EQ(entry.license, c.license) << "name \"" << c.name << "\"";
    if (std::string(c.license).empty()) {
      EXPECT_EQ(entry.name, "") << c.name;
      EXPECT_EQ(entry.website, "") << c.name;
    }
  }
}

TEST(AboutList, UnreadableDocumentsGiveAnEmptyListAndNameTheFile) {
  // The brackets balance, so this is well-formed JSON that has to be refused for its depth of 5000
  // alone.
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  struct Case {
    std::string text;
    const char* says;
  };
  for (const Case& c : {Case{"[{\"name\": \"a\"}]", "root is not a JSON object"},
                        Case{"{\"VelmoraLibs\": [", "Failed to parse licenses.json"},
                        Case{"", "Failed to parse licenses.json"},
                        Case{"\"text\"", "root is not a JSON object"},
                        Case{"{\"VelmoraLibs\": {\"name\": \"a\"}}", "is not a list"},
                        Case{"{\"VelmoraLibs\": " + deep + "}", "Failed to parse licenses.json"}}) {
    VelmoraTest::RecordingSink log;
    AboutJSONParser parser;
    // Fills the list first, so that an empty list afterwards proves the failed parse dropped the
    // old entries.
    parser.ParseAboutText(kTwoEntries);
    parser.ParseAboutText(c.text, "licenses.json");
    EXPECT_TRUE(parser.GetLicenseList().empty()) << c.text.substr(0, 60);
    EXPECT_TRUE(log.Contains(c.says)) << c.text.substr(0, 60) << "\n" << log.Text();
    EXPECT_TRUE(log.Contains("licenses.json")) << log.Text();
  }
}

TEST(AboutList, EntriesWithOddMembersAreKeptOrLeftOut) {
  VelmoraTest::RecordingSink log;
  AboutJSONParser parser;
  parser.ParseAboutText(R"({"VelmoraLibs": [
      {"name": {"nested": 1}, "license": 2, "website": true},
      "just text",
      {"name": "ok", "license": "MIT", "website": null}]})");
  const auto list = parser.GetLicenseList();
  // Three elements give two entries, because the bare string is left out. ASSERT stops the test
  // here if the count is wrong, before the indexing below.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "");
  EXPECT_EQ(list[0].license, "2");
  EXPECT_EQ(list[0].website, "true");
  EXPECT_EQ(list[1].name, "ok");
  // The numbers in the messages are positions in the JSON list, counted from 0, not positions in
  // the resulting list.
  EXPECT_TRUE(log.Contains("entry 0 has a \"name\" that is not text")) << log.Text();
  EXPECT_TRUE(log.Contains("entry 1 of \"VelmoraLibs\" is not an object")) << log.Text();
}

TEST(AboutList, ALargeListParses) {
  // About 10 MB of entries: JsonCpp reads it whole.
  std::string text = "{\"VelmoraLibs\": [";
  const int count = 120000;
  for (int i = 0; i < count; ++i) {
    if (i) text += ",";
    text += "{\"name\": \"library " + std::to_string(i) +
            "\", \"license\": \"BSD-3-Clause\", \"website\": \"https://example.org/" +
            std::to_string(i) + "/with/a/longer/path\"}";
  }
  text += "]}";
  // Guards the premise of the test. Each entry has over 100 characters, so 120000 of them pass 12
  // million, above the limit of 10 << 20 = 10485760.
  ASSERT_GT(text.size(), 10u << 20);
  AboutJSONParser parser;
  parser.ParseAboutText(text);
  ASSERT_EQ(parser.GetLicenseList().size(), static_cast<size_t>(count));
  // The last entry written, which shows that the end of the list was read as well.
  EXPECT_EQ(parser.GetLicenseEntry("library 119999").license, "BSD-3-Clause");
}

TEST(AboutList, AMissingFileGivesAnEmptyListAndAWarning) {
  // No resource folder or archive is registered in this program.
  VelmoraTest::RecordingSink log;
  AboutJSONParser parser;
  // Gives ParseAboutInfo something to discard, so the empty list is its own doing.
  parser.ParseAboutText(kTwoEntries);
  parser.ParseAboutInfo();
  EXPECT_TRUE(parser.GetLicenseList().empty());
  EXPECT_TRUE(log.Contains("Missing About JSON file: licenses.json")) << log.Text();
  EXPECT_TRUE(log.Contains("Reading Licenses JSON file: licenses.json")) << log.Text();
}

TEST(AboutList, TheShippedListNamesEveryLibraryWithALicence) {
  AboutJSONParser parser;
  // Reads the file from the source tree directly, since ParseAboutInfo finds no resources in this
  // program.
  parser.ParseAboutText(
      VelmoraTest::ReadFileBytes(VelmoraTest::SourceDir() / "resources" / "licenses.json"));
  const auto list = parser.GetLicenseList();
  // Without this check an empty list would pass the loop below untested.
  ASSERT_GE(list.size(), 10u);
  for (const auto& entry : list) {
    EXPECT_FALSE(entry.name.empty());
    EXPECT_FALSE(entry.license.empty()) << entry.name;
    // rfind with start 0 can match only at the beginning, so 0 means the address starts with
    // "http", which covers https as well.
    EXPECT_EQ(entry.website.rfind("http", 0), 0u) << entry.name;
  }
  EXPECT_EQ(parser.GetLicenseEntry("Dear ImGui").license, "Expat");
}

}  // namespace
