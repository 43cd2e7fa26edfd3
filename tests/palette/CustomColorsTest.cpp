// The custom colours in the front end's configuration file, in a per-test
// installation folder: the readings of the format's cases, hand-edited and
// broken files (never lost, never a crash), and saves that keep the front
// end's other entries and pass xmllint.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "palette/CustomColors.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// 16777215 is 0xFFFFFF, all three colour bytes at 255. WithWhite fills the unused places of an
// expected list with it.
constexpr int kWhite = 16777215;

// Binary mode keeps the bytes as they are on disk, so a comparison with the text a test wrote is
// exact. A file that cannot be opened reads as an empty string.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The installation folder is "../.." from the working directory; the files
// live in its "Velmora" folder.
class InstallationFolder : public ::testing::Test {
 protected:
  // The working directory belongs to the whole process, so the old one is noted before it changes.
  // With run/bin as the working directory, "../.." is m_dir, which puts m_root where the code
  // under test looks. m_root itself is not created here; Write does that, so a test that writes
  // nothing has no Velmora folder at all.
  void SetUp() override {
    m_previous = fs::current_path();
    fs::create_directories(m_dir / "run" / "bin");
    fs::current_path(m_dir / "run" / "bin");
    m_root = m_dir / "Velmora";
  }
  // Runs before m_dir is destroyed, so the process is no longer standing inside the temporary
  // folder by then.
  void TearDown() override { fs::current_path(m_previous); }

  fs::path Write(const std::string& text, const char* name = "bin/Velmora.exe.config") {
    const fs::path path = m_root / name;
    fs::create_directories(path.parent_path());
    VelmoraTest::WriteFileBytes(path, text);
    return path;
  }
  fs::path First() const { return m_root / "bin/Velmora.exe.config"; }

  VelmoraTest::TempDir m_dir;
  fs::path m_root;
  fs::path m_previous;
};

// The settings go in verbatim, without escaping, so a case can also pass entries that Add would
// not build.
std::string Config(const std::string& settings) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<configuration>\n"
         "  <startup><supportedRuntime version=\"v4.0\"/></startup>\n"
         "  <appSettings>\n" +
         settings + "  </appSettings>\n</configuration>\n";
}

// The key comes before the value here, and that order matters: the case attributes_the_other_way
// expects an entry with the value first to be skipped.
std::string Add(const std::string& value, const std::string& key = "CustomColor") {
  return "    <add key=\"" + key + "\" value=\"" + value + "\"/>\n";
}

// Sixteen is a floor and not a limit: {77} becomes 77 and fifteen whites, while a list of twenty
// is returned unchanged.
std::vector<int> WithWhite(std::vector<int> colours) {
  while (colours.size() < 16) colours.push_back(kWhite);
  return colours;
}

struct ReadCase {
  const char* name;
  std::optional<std::string> file;  // none: no file at all
  std::vector<int> expected;
  // Null means the log is not checked, not that it must be silent.
  const char* warning;  // a text the log must hold, or null
};

std::vector<ReadCase> ReadCases() {
  std::string twenty;
  std::vector<int> twentyValues;
  for (int i = 0; i < 20; ++i) {
    twenty += Add(std::to_string(i * 1000));
    twentyValues.push_back(i * 1000);
  }
  // Expected lists show that a skipped entry leaves no gap: "abc" then 255 reads as 255 first,
  // followed by whites. Numbers are read leniently, so "+7" gives 7 and " 42xyz" gives 42. The
  // lowest int, -2147483648, is still in range.
  return {
      {"missing", std::nullopt, WithWhite({}), "No front-end configuration file"},
      {"empty", std::string(), WithWhite({}), "not well-formed XML"},
      {"not_xml", std::string("CustomColor=255\n<<<"), WithWhite({}), "not well-formed XML"},
      {"no_configuration",
       std::string("<settings><appSettings>" + Add("5") + "</appSettings></settings>"),
       WithWhite({}), nullptr},
      {"empty_app_settings", Config(""), WithWhite({}), nullptr},
      {"twenty", Config(twenty), twentyValues, nullptr},
      {"document_order_and_others",
       Config(Add("1") + Add("x", "Theme") + Add("-5") + Add("+7") + Add(" 42xyz")),
       WithWhite({1, -5, 7, 42}), nullptr},
      {"not_a_number", Config(Add("abc") + Add("255")), WithWhite({255}),
       "Custom colour 'abc' in bin/Velmora.exe.config is not a number"},
      {"out_of_range", Config(Add("99999999999") + Add("-2147483648")), WithWhite({-2147483648}),
       "Custom colour '99999999999' in bin/Velmora.exe.config is out of range"},
      {"attributes_the_other_way",
       Config("    <add value=\"255\" key=\"CustomColor\"/>\n" + Add("9")), WithWhite({9}),
       nullptr},
      {"no_value_attribute", Config("    <add key=\"CustomColor\"/>\n"), WithWhite({}),
       "is not a number"},
  };
}

class CustomColourReading : public InstallationFolder,
                            public ::testing::WithParamInterface<ReadCase> {};

TEST_P(CustomColourReading, ReadsWhatTheFileHoldsAndLeavesItAlone) {
  const ReadCase& c = GetParam();
  if (c.file) Write(*c.file);
  VelmoraTest::RecordingSink sink;
  EXPECT_EQ(GetCustomColorsFromConfig(), c.expected);
  if (c.warning) {
    EXPECT_TRUE(sink.Contains(c.warning)) << sink.Text();
  }
  // Without a file there is no text to compare, and c.file must not be dereferenced.
  if (c.file) {
    EXPECT_EQ(ReadText(First()), *c.file);
  }
}

// The case name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Files, CustomColourReading, ::testing::ValuesIn(ReadCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstallationFolder, TheSecondFileIsReadWhenTheFirstIsMissing) {
  Write(Config(Add("77")), "build/Debug/VelmoraUIShell.exe.config");
  EXPECT_EQ(GetCustomColorsFromConfig(), WithWhite({77}));
  // The second file is still there with its 77, so reading 1 alone shows that the first file wins
  // and the two are not merged.
  Write(Config(Add("1")));
  EXPECT_EQ(GetCustomColorsFromConfig(), WithWhite({1}));
}

TEST_F(InstallationFolder, SavingReplacesOnlyTheCustomColoursAndPassesXmllint) {
  const std::string original =
      Config(Add("1") + Add("True", "ShowTips") + Add("2") + Add("3") + Add("4"));
  Write(original);
  SaveCustomColorsToConfig({255, -1, 16711680});
  const std::string saved = ReadText(First());
  const VelmoraTest::CommandResult lint =
      VelmoraTest::RunCommand("xmllint --noout '" + First().string() + "' 2>&1");
  EXPECT_EQ(lint.status, 0) << lint.output << saved;
  EXPECT_NE(saved.find("key=\"ShowTips\" value=\"True\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("<supportedRuntime version=\"v4.0\""), std::string::npos) << saved;
  // Config indents with two spaces, so a tab here shows that the whole document is laid out anew
  // on saving.
  EXPECT_NE(saved.find("\n\t<appSettings>"), std::string::npos) << "tab indentation: " << saved;
  size_t entries = 0;
  for (size_t at = saved.find("CustomColor"); at != std::string::npos;
       at = saved.find("CustomColor", at + 1))
    ++entries;
  // Four colours were in the file and three are saved, so a leftover or merely appended entry
  // would change the count.
  EXPECT_EQ(entries, 3u);
  EXPECT_EQ(GetCustomColorsFromConfig(), WithWhite({255, -1, 16711680}));
  EXPECT_FALSE(fs::exists(First().string() + ".tmp"));
  // Saving what was read changes nothing more.
  SaveCustomColorsToConfig(GetCustomColorsFromConfig());
  // The reading returned sixteen values, so the second save also receives the thirteen whites of
  // the padding. The padded lists compare equal all the same.
  EXPECT_EQ(GetCustomColorsFromConfig(), WithWhite({255, -1, 16711680}));
}

TEST_F(InstallationFolder, SavingMakesAppSettingsWhenThereIsNone) {
  Write("<configuration><startup/></configuration>");
  SaveCustomColorsToConfig({10, 20});
  EXPECT_EQ(GetCustomColorsFromConfig(), WithWhite({10, 20}));
  // The space before the slash comes from the rewriting; the element itself must survive.
  EXPECT_NE(ReadText(First()).find("<startup />"), std::string::npos);
}

TEST_F(InstallationFolder, FilesThatCannotBeUnderstoodAreNeverOverwritten) {
  // The last text is well-formed XML but has another root element, which must be refused just like
  // the broken ones.
  for (const std::string& text :
       {std::string(), std::string("not xml at all <"), std::string("<configuration><a></b>"),
        std::string("<settings><appSettings/></settings>")}) {
    SCOPED_TRACE(text);
    Write(text);
    // A new sink for each text, so a message from an earlier round cannot satisfy the check.
    VelmoraTest::RecordingSink sink;
    SaveCustomColorsToConfig({1, 2, 3});
    EXPECT_EQ(ReadText(First()), text);
    EXPECT_TRUE(sink.Contains("not saved")) << sink.Text();
  }
}

TEST_F(InstallationFolder, WithNoFileNothingIsWritten) {
  VelmoraTest::RecordingSink sink;
  SaveCustomColorsToConfig({1, 2, 3});
  EXPECT_TRUE(sink.Contains("not saved")) << sink.Text();
  EXPECT_FALSE(fs::exists(First()));
  EXPECT_FALSE(fs::exists(m_root / "build/Debug/VelmoraUIShell.exe.config"));
  EXPECT_FALSE(fs::exists(First().string() + ".tmp"));
}

}  // namespace
