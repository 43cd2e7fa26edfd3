// Project-wide properties, the shader defaults written after a conversion
// (read back independently with plyvel) and the voxel-value windows read
// from stored thresholds, over a real database.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MetaTestSupport.h"
#include "ProjectFileIO/ProjectMeta/ProjectMeta.h"
#include "support/TestSupport.h"

namespace {

using ProjectIO::DBAccessor;
namespace fs = std::filesystem;

// Gives the tests the database accessor behind the project, for planting keys that no setter
// writes and for closing and reopening the files.
class ShaderDefaultsProject : public ProjectMeta {
 public:
  std::string GetProjectName() override { return "sample"; }
  DBAccessor& DB() { return dbAccessor; }
};

// Holds one project on a new database per test. The helpers close that database and open it again,
// so tests can check what reached the disk instead of what the open connection returns.
class ShaderDefaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MetaTest::Open(project.DB(), Folder(), MetaTest::NewProjectOptions()));
  }
  fs::path Folder() const { return tmp / "db"; }
  // Uses the options for an existing project, so the files written so far are opened rather than
  // set up anew. The project object stays the same throughout.
  void Reopen() {
    project.DB().Close();
    ASSERT_TRUE(MetaTest::Open(project.DB(), Folder(), MetaTest::ExistingProjectOptions()));
  }
  // Every string value under the prefix, decoded by plyvel outside the engine
  // (int32 length, then the bytes).
  std::map<std::string, std::string> ReadStrings(const std::string& prefix) {
    // LevelDB admits one process at a time, so the project has to let go of the files before the
    // script can open them.
    project.DB().Close();
    const fs::path script = tmp / "read.py";
    VelmoraTest::WriteFileBytes(script,
                                "import plyvel, struct, sys\n"
                                "db = plyvel.DB(sys.argv[1])\n"
                                "for k, v in db.iterator(prefix=sys.argv[2].encode()):\n"
                                "    n, = struct.unpack('<i', v[:4])\n"
                                "    assert n == len(v) - 4\n"
                                "    print(k.decode() + '\\t' + v[4:].decode())\n");
    const auto result = VelmoraTest::RunCommand("/usr/bin/python3 '" + script.string() + "' '" +
                                                Folder().string() + "' '" + prefix + "'");
    // Not fatal, so the function still reaches the reopening below. The script's own assert on the
    // length field also ends up here, as a status other than 0.
    EXPECT_EQ(result.status, 0) << result.output;
    std::map<std::string, std::string> values;
    size_t start = 0;
    while (start < result.output.size()) {
      size_t end = result.output.find('\n', start);
      // Takes a last line that has no line break at its end.
      if (end == std::string::npos) end = result.output.size();
      const std::string line = result.output.substr(start, end - start);
      const size_t tab = line.find('\t');
      // Splits at the first tab, so a value may contain further tabs. Lines without one are left
      // out.
      if (tab != std::string::npos) values[line.substr(0, tab)] = line.substr(tab + 1);
      start = end + 1;
    }
    // Callers go on using the project after this, so it must be open again on return.
    EXPECT_TRUE(MetaTest::Open(project.DB(), Folder(), MetaTest::ExistingProjectOptions()));
    return values;
  }

  VelmoraTest::TempDir tmp;
  ShaderDefaultsProject project;
};

// Names the experiment "default" outright, because that is where the defaults go whichever
// experiment is current. The name of a uniform is appended to it.
constexpr const char* kShader = "default::renders::MultipurposeShader::";

TEST_F(ShaderDefaultsTest, PropertiesHaveTheirDefaultsAndRoundTripThroughAReopen) {
  // Nothing has been written yet, so these are the values the getters give for missing keys.
  EXPECT_EQ(project.GetMedianFilterSize(), 23);
  EXPECT_FLOAT_EQ(project.GetGrayLevelDensityRatio(), 1.0f);
  EXPECT_FLOAT_EQ(project.GetSampleWeight(), 0.0f);
  EXPECT_FALSE(project.GetUseDensityRatio());
  EXPECT_EQ(project.GetCitation(), "");
  EXPECT_EQ(project.GetAcquisitionCoordinate(), glm::vec3(0.0f));

  ASSERT_TRUE(project.SetCitation("Doe et al., 2026"));
  ASSERT_TRUE(project.SetAcquisitionCoordinate(glm::vec3(1.5f, -2.0f, 3.25f)));
  ASSERT_TRUE(project.SetGrayLevelDensityRatio(0.25f));
  ASSERT_TRUE(project.SetSampleWeight(7.5f));
  ASSERT_TRUE(project.SetUseDensityRatio(true));
  ASSERT_TRUE(project.SetMedianFilterSize(5));
  ASSERT_TRUE(project.SetLiveAcquisitionDirectory("/data/live"));
  ASSERT_TRUE(project.SetLiveFilesPerImage(3));
  ASSERT_TRUE(project.SetBlockHash("abc123"));
  // Larger than 32 bits can hold, so an estimate cut to that width on the way would show.
  ASSERT_TRUE(project.DB().Put("estimatedGrayLevelCh1", uint64_t{123456789012}));
  ASSERT_TRUE(project.DB().Put("estimatedGrayLevelCh2", uint64_t{42}));
  Reopen();
  EXPECT_EQ(project.GetCitation(), "Doe et al., 2026");
  EXPECT_EQ(project.GetAcquisitionCoordinate(), glm::vec3(1.5f, -2.0f, 3.25f));
  EXPECT_FLOAT_EQ(project.GetGrayLevelDensityRatio(), 0.25f);
  EXPECT_FLOAT_EQ(project.GetSampleWeight(), 7.5f);
  EXPECT_TRUE(project.GetUseDensityRatio());
  EXPECT_EQ(project.GetMedianFilterSize(), 5);
  EXPECT_EQ(project.GetLiveAcquisitionDirectory(), "/data/live");
  EXPECT_EQ(project.GetLiveFilesPerImage(), 3);
  EXPECT_EQ(project.GetBlockHash(), "abc123");
  // The getter counts channels from 0 but the keys count from 1: index 0 reads
  // estimatedGrayLevelCh1. Index 2 has no key and gives 0.
  EXPECT_EQ(project.GetTotalGrayLevelEstimate(0), uint64_t{123456789012});
  EXPECT_EQ(project.GetTotalGrayLevelEstimate(1), 42u);
  EXPECT_EQ(project.GetTotalGrayLevelEstimate(2), 0u);
}

TEST_F(ShaderDefaultsTest, AStoredPropertyOfTheWrongSizeIsReportedWithItsKey) {
  VelmoraTest::RecordingSink log;
  // One byte where a float needs four. A missing key quietly gives the default, but a stored value
  // of the wrong size must throw, with its key in the log.
  ASSERT_TRUE(project.DB().PutValue("grayLevelDensityRatio", "x"));
  EXPECT_THROW(project.GetGrayLevelDensityRatio(), std::runtime_error);
  EXPECT_TRUE(log.Contains("grayLevelDensityRatio"));
  // Three bytes, where three floats take twelve.
  ASSERT_TRUE(project.DB().PutValue("acquisitionCoordinate", "abc"));
  EXPECT_THROW(project.GetAcquisitionCoordinate(), std::runtime_error);
  EXPECT_TRUE(log.Contains("acquisitionCoordinate"));
}

// One input text with the uniforms it must produce. The expected map is complete: a uniform that
// is not listed must not be stored.
struct DefaultsCase {
  const char* name;
  bool window;  // ApplyWindowDefaults, else ApplyContrastDefaults
  const char* text;
  // Names without the prefix, which the test adds before comparing.
  std::map<std::string, std::string> expected;  // uniform -> stored text
};

class ShaderDefaultsTable : public ShaderDefaultsTest,
                            public ::testing::WithParamInterface<DefaultsCase> {};

TEST_P(ShaderDefaultsTable, StoresTheExactTexts) {
  const DefaultsCase& c = GetParam();
  ASSERT_TRUE(c.window ? project.ApplyWindowDefaults(c.text)
                       : project.ApplyContrastDefaults(c.text));
  std::map<std::string, std::string> expected;
  for (const auto& [uniform, text] : c.expected) expected[kShader + uniform] = text;
  // Compares whole maps, so a surplus uniform fails as well as a wrong text.
  EXPECT_EQ(ReadStrings(kShader), expected);
}

// Up to two tokens set u_threshold, from the first token and "0.0", and u_select, from the whole
// text. From three on they alternate between low and high: "a b c" gives lows a and c and high b,
// filled up to four with -4.0, and a ninth token is dropped. The letters show that tokens are
// copied as text and not parsed. One contrast token sets u_contrast; more fill four places, padded
// with 1.0, and a run of blanks separates like a single one.
INSTANTIATE_TEST_SUITE_P(
    Texts, ShaderDefaultsTable,
    ::testing::Values(
        DefaultsCase{"OneToken", true, "0.5", {{"u_threshold", "0.5 0.0"}, {"u_select", "0.5"}}},
        DefaultsCase{"TwoTokens",
                     true,
                     "-1.0 -0.5",
                     {{"u_threshold", "-1.0 0.0"}, {"u_select", "-1.0 -0.5"}}},
        DefaultsCase{"FourTokens",
                     true,
                     "a b c d",
                     {{"u_channelWindowsLow", "a c -4.0 -4.0"},
                      {"u_channelWindowsHigh", "b d -4.0 -4.0"},
                      {"u_channelThresholdsLow", "a c -4.0 -4.0"}}},
        DefaultsCase{"EightTokensAndOneMore",
                     true,
                     "t0 t1 t2 t3 t4 t5 t6 t7 t8",
                     {{"u_channelWindowsLow", "t0 t2 t4 t6"},
                      {"u_channelWindowsHigh", "t1 t3 t5 t7"},
                      {"u_channelThresholdsLow", "t0 t2 t4 t6"}}},
        DefaultsCase{"OddTokenCount",
                     true,
                     "a b c",
                     {{"u_channelWindowsLow", "a c -4.0 -4.0"},
                      {"u_channelWindowsHigh", "b -4.0 -4.0 -4.0"},
                      {"u_channelThresholdsLow", "a c -4.0 -4.0"}}},
        DefaultsCase{"ContrastOneToken", false, "2", {{"u_contrast", "2"}}},
        DefaultsCase{"ContrastTwoTokens", false, "2 3", {{"u_channelContrasts", "2 3 1.0 1.0"}}},
        DefaultsCase{
            "ContrastRunOfBlanks", false, "2   3 4 5 6", {{"u_channelContrasts", "2 3 4 5"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShaderDefaultsTest, MaximumIntensityAfterAbsorptionKeepsTheOpacity) {
  // The second model is applied on top of the first without clearing, since the test is about what
  // carries over.
  ASSERT_TRUE(project.ApplyAbsorptionModel());
  EXPECT_EQ(ReadStrings(kShader), (std::map<std::string, std::string>{
                                      {std::string(kShader) + "enabledOptions", "EMISSION "},
                                      {std::string(kShader) + "u_opacity", "0.693147"}}));
  ASSERT_TRUE(project.ApplyMIPModel());
  // The options text is replaced, not added to, while the opacity of the absorption model stays.
  // The blank after the option name is part of the stored text.
  EXPECT_EQ(ReadStrings(kShader), (std::map<std::string, std::string>{
                                      {std::string(kShader) + "enabledOptions", "MAXPROJECTION "},
                                      {std::string(kShader) + "u_opacity", "0.693147"}}));
}

TEST_F(ShaderDefaultsTest, DefaultsGoToTheDefaultExperimentWhateverIsCurrent) {
  ASSERT_TRUE(project.AddExperiment("other"));
  // Makes another experiment current, so writing to the current one would put the defaults in the
  // wrong place.
  ASSERT_TRUE(project.SetExperiment("other"));
  ASSERT_TRUE(project.ApplyMIPModel());
  // The call also leaves "default" as the current experiment, so a caller that still needs the
  // former one has to set it again.
  EXPECT_EQ(project.DB().GetCurrentExperiment(), "default");
  EXPECT_TRUE(ReadStrings("other::").empty());
}

// ---- Thresholds ----

struct ThresholdCase {
  const char* name;
  ProjectIO::DataType type;
  int channels;
  // Left empty, it also means that no active renderer is stored.
  std::map<std::string, std::string> stored;  // uniform -> text, render "R" of "default"
  // One window per channel, low bound first. Doubles hold the 32-bit maximum 4294967295 exactly,
  // which a float could not.
  std::vector<glm::dvec2> expected;
};

class ThresholdTable : public ShaderDefaultsTest,
                       public ::testing::WithParamInterface<ThresholdCase> {};

TEST_P(ThresholdTable, GivesTheWindows) {
  const ThresholdCase& c = GetParam();
  // The thresholds are looked up under the renderer named here, so "R" must match the key written
  // below. Cases with nothing stored skip it and so cover a project that has no renderer either.
  if (!c.stored.empty()) {
    ASSERT_TRUE(project.DB().PutExperimentValue("activeRenderer", std::string("R")));
  }
  for (const auto& [uniform, text] : c.stored)
    ASSERT_TRUE(project.DB().PutExperimentValue(("renders::R::" + uniform).c_str(), text));
  EXPECT_EQ(project.GetThresholds("default", 0, c.type, c.channels), c.expected);
}

// A stored -4.0 stands for the bottom of the range and 0.0 for the top: 255, 65535 or 4294967295
// by type, and 1.0 for floats. In PerChannel16Bit, channel 0 has 0.0 twice and gives {65535,
// 65535}, channel 1 has -4.0 twice and gives {0, 0}, and channel 2 spans the full range. Missing
// or unreadable texts give full windows, and a missing second token leaves the high bound at the
// top.
INSTANTIATE_TEST_SUITE_P(
    Windows, ThresholdTable,
    ::testing::Values(
        ThresholdCase{
            "Unstored16BitTwoChannels", ProjectIO::UINT16, 2, {}, {{0, 65535}, {0, 65535}}},
        ThresholdCase{
            "Bottom8Bit", ProjectIO::UINT8, 2, {{"u_threshold", "-4.0 0.0"}}, {{0, 255}, {0, 255}}},
        ThresholdCase{"Top8Bit", ProjectIO::UINT8, 1, {{"u_threshold", "0.0 0.0"}}, {{255, 255}}},
        ThresholdCase{"Unstored32Bit", ProjectIO::UINT32, 1, {}, {{0, 4294967295.0}}},
        ThresholdCase{"Top32BitStaysInRange",
                      ProjectIO::UINT32,
                      1,
                      {{"u_threshold", "0.0 0.0"}},
                      {{4294967295.0, 4294967295.0}}},
        ThresholdCase{"PerChannel16Bit",
                      ProjectIO::UINT16,
                      3,
                      {{"u_channelThresholdsLow", "0.0 -4.0 -4.0 -4.0"},
                       {"u_channelThresholdsHigh", "0.0 -4.0 0.0 0.0"}},
                      {{65535, 65535}, {0, 0}, {0, 65535}}},
        ThresholdCase{
            "FloatIsAFraction", ProjectIO::FLOAT, 1, {{"u_threshold", "-4.0 0.0"}}, {{0.0, 1.0}}},
        ThresholdCase{"NotANumberGivesFullWindows",
                      ProjectIO::UINT8,
                      1,
                      {{"u_threshold", "abc 0.0"}},
                      {{0, 255}}},
        ThresholdCase{"OneTokenLeavesTheHighBound",
                      ProjectIO::UINT8,
                      1,
                      {{"u_threshold", "0.0"}},
                      {{255, 255}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShaderDefaultsTest, ThresholdsOfAnUnknownExperimentAreEmptyWindows) {
  VelmoraTest::RecordingSink log;
  // Still one window per channel, but {0, 0} instead of the full range that a known experiment
  // without thresholds gets.
  EXPECT_EQ(project.GetThresholds("never-added", 0, ProjectIO::UINT16, 2),
            (std::vector<glm::dvec2>{{0, 0}, {0, 0}}));
  EXPECT_TRUE(log.Contains("Specified dbAccessor directory does not exist"));
}

TEST_F(ShaderDefaultsTest, AValueThatIsNotANumberIsLoggedWithItsKey) {
  VelmoraTest::RecordingSink log;
  // Index 2 uses keys of its own, activeRenderer2_v2 and renders2, where index 0 reads
  // activeRenderer and renders.
  ASSERT_TRUE(project.DB().PutExperimentValue("activeRenderer2_v2", std::string("R")));
  // Looks like a number but is beyond the range of a float. It is handled like text: the full
  // window comes back although the second token is readable.
  ASSERT_TRUE(project.DB().PutExperimentValue("renders2::R::u_threshold", std::string("1e99 0")));
  EXPECT_EQ(project.GetThresholds("default", 2, ProjectIO::UINT8, 1),
            (std::vector<glm::dvec2>{{0, 255}}));
  // The logged key includes the experiment, so the entry can be found in the database as it
  // stands.
  EXPECT_TRUE(log.Contains("default::renders2::R::u_threshold"));
}

}  // namespace
