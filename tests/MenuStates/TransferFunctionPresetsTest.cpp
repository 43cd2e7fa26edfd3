// The transfer-function preset files: the first copy of the factory file,
// quoted and plain numbers, a save that rewrites only its preset (checked
// with jq), and bad files that are said, kept and never lost to a save.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "MenuStates/TransferFunctionPresets.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using VelmoraTest::ReadFileBytes;
using VelmoraTest::RunCommand;
using VelmoraTest::WriteFileBytes;

namespace {

// Two small presets that most tests load as the factory file. The fractions 0.25, 0.5 and 0.75 are
// exact in binary, so values read from here can be compared exactly as floats. Alpha has two
// points in each list and Beta has one, so a mixed-up name shows in the sizes.
const char kTwo[] = R"({
  "Alpha": {"colors": [{"step": 0, "color": [0, 0, 1]}, {"step": 1, "color": [1, 1, 0]}],
            "opacity": [{"step": 0, "value": 0}, {"step": 1, "value": 0.75}]},
  "Beta": {"colors": [{"step": 0.5, "color": [1, 0.5, 0]}],
           "opacity": [{"step": 0.25, "value": 1}]}
})";

// How many times the text occurs in what was logged.
int Occurrences(const VelmoraTest::RecordingSink& log, const std::string& text) {
  // The search moves on by one character, not by the length of the text, so overlapping hits count
  // too: "aa" occurs twice in "aaa". The text is copied out of the sink once, so the count is of
  // one fixed state of the log.
  const std::string all = log.Text();
  int n = 0;
  for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
  return n;
}

// Runs jq with sorted keys and compact output, so two results can be compared as strings whatever
// the order of the members in the file. The filter goes to the shell inside single quotes and so
// must not hold one itself. The output keeps jq's final newline, which is why the expected strings
// end in one.
std::string Jq(const std::string& filter, const fs::path& file) {
  const auto r = RunCommand("jq -S -c '" + filter + "' '" + file.string() + "' 2>&1");
  EXPECT_EQ(r.status, 0) << r.output;
  return r.output;
}

// Each test gets its own temporary folder with the factory file in place. The user file's folder
// is made but the file is not, so a test that wants one must write it or let Load copy the factory
// file.
class Presets : public ::testing::Test {
 protected:
  VelmoraTest::TempDir dir;
  fs::path user = dir / "ProgramData/transferFunctionPresets.json";
  fs::path defaults = dir / "Resources/transferFunctionDefaultPresets.json";
  void SetUp() override {
    fs::create_directories(user.parent_path());
    fs::create_directories(defaults.parent_path());
    WriteFileBytes(defaults, kTwo);
  }
};

}  // namespace

TEST_F(Presets, AMissingFileStartsAsTheFactoryFile) {
  ASSERT_FALSE(fs::exists(user));
  TransferFunctionPresets presets;
  ASSERT_TRUE(presets.Load(user, defaults));
  EXPECT_EQ(ReadFileBytes(user), kTwo) << "copied as it stands";
  EXPECT_EQ(presets.Names(), (std::vector<std::string>{"Alpha", "Beta"}));
  TransferFunctionPreset alpha;
  ASSERT_TRUE(presets.Read("Alpha", false, alpha));
  // The size is asserted before the second element is read, as the index would otherwise run past
  // a shorter vector.
  ASSERT_EQ(alpha.colors.size(), 2u);
  EXPECT_EQ(alpha.colors[1].second, glm::vec3(1, 1, 0));
  ASSERT_EQ(alpha.opacities.size(), 2u);
  EXPECT_FLOAT_EQ(alpha.opacities[1].second, 0.75f);
  // A name the file lacks is an empty preset.
  TransferFunctionPreset none;
  EXPECT_TRUE(presets.Read("Gamma", false, none));
  EXPECT_TRUE(none.colors.empty() && none.opacities.empty());
}

TEST_F(Presets, QuotedNumbersReadTheSameAsPlainOnes) {
  WriteFileBytes(user, R"({"Beta": {"colors": [{"step": "0.5", "color": ["1", "0.5", "0"]}],
                                    "opacity": [{"step": "0.25", "value": "1"}]}})");
  // The quoted form is loaded from the user file and the plain one from a path where nothing
  // exists, so the factory text stands in for it. Both then hold the same Beta, once as strings
  // and once as numbers, and must compare equal without a tolerance.
  TransferFunctionPresets quoted, plain;
  ASSERT_TRUE(quoted.Load(user, defaults));
  TransferFunctionPreset a, b;
  ASSERT_TRUE(quoted.Read("Beta", false, a));
  ASSERT_TRUE(plain.Load(dir / "none.json", defaults));  // a copy of kTwo
  ASSERT_TRUE(plain.Read("Beta", false, b));
  EXPECT_EQ(a.colors, b.colors);
  EXPECT_EQ(a.opacities, b.opacities);
}

TEST_F(Presets, SavingRewritesOnlyThatPresetAndLeavesNoTemporaryFile) {
  TransferFunctionPresets presets;
  ASSERT_TRUE(presets.Load(user, defaults));
  // Taken before the save, as the reference for the preset that must not change.
  const std::string otherBefore = Jq(".Alpha", user);
  TransferFunctionPreset beta;
  beta.colors = {{0.0f, glm::vec3(0.25f, 0.5f, 1.0f)}, {0.8f, glm::vec3(1.0f)}};
  beta.opacities = {{0.1f, 0.0f}, {0.9f, 0.5f}};
  std::string error;
  ASSERT_TRUE(presets.Save("Beta", beta, error)) << error;
  EXPECT_EQ(Jq(".Alpha", user), otherBefore) << "the other preset is kept as it was";
  // The steps of the two colours come first, then the two opacity values. The float 0.8f widened
  // to a double would print as 0.800000011920929, so this also holds the file to the short form of
  // the number.
  EXPECT_EQ(Jq("[.Beta.colors[].step, .Beta.opacity[].value]", user), "[0,0.8,0,0.5]\n");
  EXPECT_EQ(Jq("keys", user), "[\"Alpha\",\"Beta\"]\n");
  // Tab-indented, as the file has always been written.
  EXPECT_NE(ReadFileBytes(user).find("\n\t\"Alpha\""), std::string::npos);
  for (const auto& entry : fs::directory_iterator(user.parent_path()))
    EXPECT_EQ(entry.path(), user) << "nothing else is left in the folder";
  // It reads back as saved.
  TransferFunctionPresets again;
  // A new object is used for reading back, so the values come from the file and not from the list
  // the first object keeps in memory.
  ASSERT_TRUE(again.Load(user, defaults));
  TransferFunctionPreset back;
  ASSERT_TRUE(again.Read("Beta", false, back));
  EXPECT_EQ(back.colors, beta.colors);
  EXPECT_EQ(back.opacities, beta.opacities);
}

TEST_F(Presets, BadFilesAreSaidAndKeptAndNeverLostToASave) {
  // One kind of damaged file: a name for the trace, the whole content and a phrase that the logged
  // warning has to hold.
  struct Case {
    const char* what;
    std::string text;
    const char* said;  // in the warning
  };
  // Adds whole presets until the text reaches 10 << 20 = 10485760 bytes, with a comma before each
  // but the first. The result is still well-formed JSON, so it is refused for its size or count
  // and not for its syntax.
  std::string huge = "{";
  for (int i = 0; huge.size() < (10u << 20); ++i)
    huge += (i ? ",\"p" : "\"p") + std::to_string(i) +
            R"(":{"colors":[{"step":0,"color":[1,0,0]}],"opacity":[{"step":0,"value":1}]})";
  huge += "}";
  const Case cases[] = {
      {"not JSON", "{\"Alpha\": {\"colors\": [", "cannot be read"},
      {"not an object", "[1, 2, 3]", "not an object of named presets"},
      {"ten megabytes of presets", huge, "more than a preset file may"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(user, c.text);
    // The sink is made anew for each case and before Load, so its count of one belongs to this
    // file alone.
    VelmoraTest::RecordingSink log;
    TransferFunctionPresets presets;
    EXPECT_FALSE(presets.Load(user, defaults));
    EXPECT_TRUE(presets.IsDamaged());
    EXPECT_EQ(presets.Count(), 0u);
    EXPECT_TRUE(log.Contains(user.string())) << log.Text();
    EXPECT_TRUE(log.Contains(c.said)) << log.Text();
    EXPECT_EQ(Occurrences(log, user.string()), 1) << "said once: " << log.Text();
    std::string error;
    // An empty preset under a good name is offered on purpose: the refusal must come from the
    // damaged state of the file. The bytes are compared afterwards, since a message alone would
    // not prove that the file was left alone.
    EXPECT_FALSE(presets.Save("Alpha", TransferFunctionPreset{}, error));
    EXPECT_NE(error.find("kept as it is"), std::string::npos) << error;
    EXPECT_EQ(ReadFileBytes(user), c.text) << "the file is not replaced";
  }
}

TEST_F(Presets, APresetWithAFieldThatIsNoNumberIsSkippedWithOneWarning) {
  struct Case {
    const char* what;
    const char* preset;
  };
  const Case cases[] = {
      {"step \"x\"", R"({"colors": [{"step": "x", "color": [1, 0, 0]}], "opacity": []})"},
      {"colour not a list", R"({"colors": [{"step": 0, "color": 5}], "opacity": []})"},
      {"colors not a list", R"({"colors": 5, "opacity": []})"},
      {"value true", R"({"colors": [], "opacity": [{"step": 0, "value": true}]})"},
      {"value beyond a float", R"({"colors": [], "opacity": [{"step": 0, "value": "1e999"}]})"},
      {"value nan", R"({"colors": [], "opacity": [{"step": 0, "value": "nan"}]})"},
      {"preset not an object", R"("Bone")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The bad preset shares the file with a good one. Load therefore has to succeed, and the bad
    // field only comes to light when that preset is read.
    WriteFileBytes(user, std::string(R"({"Bad": )") + c.preset + R"(, "Good": {"colors": [],
                   "opacity": [{"step": 0.5, "value": 0.5}]}})");
    VelmoraTest::RecordingSink log;
    TransferFunctionPresets presets;
    ASSERT_TRUE(presets.Load(user, defaults));
    TransferFunctionPreset out;
    // One point is put in beforehand, so that a Read that fails half-way and clears or fills the
    // output would be noticed.
    out.opacities = {{0.3f, 0.3f}};
    EXPECT_FALSE(presets.Read("Bad", false, out));
    // The second read of the same preset must fail like the first but add no second warning, which
    // the count of one below relies on.
    EXPECT_FALSE(presets.Read("Bad", false, out));
    EXPECT_EQ(out.opacities.size(), 1u) << "what was there stays";
    ASSERT_EQ(Occurrences(log, "is skipped"), 1) << "one warning: " << log.Text();
    EXPECT_TRUE(log.Contains("\"Bad\"") && log.Contains(user.string())) << log.Text();
    // The others still read, and a save keeps the skipped one as it is.
    EXPECT_TRUE(presets.Read("Good", false, out));
    std::string error;
    ASSERT_TRUE(presets.Save("Good", out, error)) << error;
    TransferFunctionPresets again;
    ASSERT_TRUE(again.Load(user, defaults));
    // The right side is what the first object holds and the left side what a fresh object read
    // after the save, so equality shows that the unreadable preset went through the rewrite
    // unchanged.
    EXPECT_EQ(again.GetPresets()["Bad"], presets.GetPresets()["Bad"]);
  }
}

TEST_F(Presets, AFolderThatCannotBeWrittenIsReportedAndTheFileStays) {
  TransferFunctionPresets presets;
  ASSERT_TRUE(presets.Load(user, defaults));
  const std::string before = ReadFileBytes(user);
  std::string error;
  // Root writes into any folder: a read-only folder only stops others.
  if (::geteuid() != 0) {
    ::chmod(user.parent_path().c_str(), 0500);
    EXPECT_FALSE(presets.Save("Alpha", TransferFunctionPreset{}, error));
    ::chmod(user.parent_path().c_str(), 0700);
    EXPECT_NE(error.find("could not be written"), std::string::npos) << error;
    EXPECT_EQ(ReadFileBytes(user), before);
    // The failed save offered an empty preset. Two colours still in memory show that the list is
    // changed only by a save that succeeds.
    EXPECT_EQ(presets.GetPresets()["Alpha"]["colors"].size(), 2u) << "the list is unchanged";
  }
  // And a folder that cannot be made at all.
  TransferFunctionPresets nowhere;
  // A plain file stands where the path needs a folder, so "file/sub" cannot be created even by
  // root. This part therefore needs no check of the user id.
  WriteFileBytes(dir / "file", "x");
  EXPECT_TRUE(nowhere.Load(dir / "file/sub/presets.json", defaults))
      << "the factory presets still show";
  EXPECT_EQ(nowhere.Count(), 2u);
  EXPECT_FALSE(nowhere.Save("Alpha", TransferFunctionPreset{}, error));
  EXPECT_NE(error.find("could not be written"), std::string::npos) << error;
}

TEST_F(Presets, TheShippedFactoryFileHoldsSevenGoodPresets) {
  const fs::path shipped =
      VelmoraTest::SourceDir() / "resources/transferFunctionDefaultPresets.json";
  TransferFunctionPresets presets;
  VelmoraTest::RecordingSink log;
  // The target does not exist, so Load takes the shipped file's content. The log is streamed into
  // the assertion to show why a preset file was refused.
  ASSERT_TRUE(presets.Load(dir / "fresh.json", shipped)) << log.Text();
  ASSERT_EQ(presets.Count(), 7u);
  for (const std::string& name : presets.Names()) {
    TransferFunctionPreset p;
    EXPECT_TRUE(presets.Read(name, true, p)) << name;
    EXPECT_FALSE(p.colors.empty()) << name;
    EXPECT_FALSE(p.opacities.empty()) << name;
  }
  EXPECT_EQ(Jq("keys | length", shipped), "7\n");
}

TEST(PresetFuzzRegressions, EveryKeptInputIsRefusedOrReadWithoutACrash) {
  const fs::path folder = VelmoraTest::SourceDir() / "fuzz/regressions/tf-presets";
  ASSERT_TRUE(fs::is_directory(folder)) << folder;
  int inputs = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    SCOPED_TRACE(entry.path().filename().string());
    ++inputs;
    Json::Value presets;
    std::string error;
    // A refused input must carry a message. An accepted one goes on to Convert for each of its
    // members, where the result is ignored: what counts is that the conversion returns.
    if (!TransferFunctionPresets::Parse(ReadFileBytes(entry.path()), presets, error)) {
      EXPECT_FALSE(error.empty()) << "a refusal says why";
      continue;
    }
    for (const std::string& name : presets.getMemberNames()) {
      TransferFunctionPreset preset;
      TransferFunctionPresets::Convert(presets, name, preset, error);
    }
  }
  // With an empty folder the loop would pass without testing anything, so at least one input is
  // required.
  EXPECT_GE(inputs, 1);
}
