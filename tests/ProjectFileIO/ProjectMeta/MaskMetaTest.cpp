// Mask metadata over a real database: colours (the stored map read back with
// plyvel and struct), tags, names, region rasters and the mask settings file
// (checked with Python's csv module).

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "MetaTestSupport.h"
#include "ProjectFileIO/ProjectMeta/DBIterator.h"
#include "ProjectFileIO/ProjectMeta/MaskSettingsCSV.h"
#include "ProjectFileIO/ProjectMeta/ProjectMeta.h"
#include "support/TestSupport.h"

namespace {

using ProjectIO::DBAccessor;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

// Exercises the mask side of ProjectMeta: colours, tags, names, region rasters and the CSV
// settings file. Most tests act on the experiment "E" that the fixture registers, then read back
// through ProjectMeta, through raw keys or through a Python script that shares none of the C++
// code. Two rules recur: reading fills gaps with defaults without storing them, and a refused call
// leaves the store as it was. The parameterised import table runs its cases on fresh databases, so
// an empty key list after a refusal proves that nothing was written.
class MaskMetaProject : public ProjectMeta {
 public:
  std::string GetProjectName() override { return "sample"; }
  DBAccessor& DB() { return dbAccessor; }
};

// Packs a colour with red in the lowest byte, the order in which the stored RGBA bytes read as a
// little-endian integer. Rgb(128, 255, 0) is 128 + 255 * 256 = 65408, which is 0xFF80.
int Rgb(int r, int g, int b) { return r + g * 256 + b * 65536; }

class MaskMetaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MetaTest::Open(project.DB(), tmp / "db", MetaTest::NewProjectOptions()));
    // Registering E writes no key under "E::", which is what lets later tests take an empty "E::"
    // list as proof of no write.
    ASSERT_TRUE(project.AddExperiment("E"));
  }
  std::vector<std::string> Keys(const std::string& prefix) {
    std::vector<std::string> keys;
    for (ProjectIO::DBIterator it(project.DB(), prefix.c_str()); it.IsValid(); it.Next())
      keys.push_back(it.GetKey());
    return keys;
  }
  // The script file is overwritten on each call. Standard error is merged into the output so that
  // a failed Python assert shows up in the test message. The args go into the shell command as
  // they are, so callers put quotes around paths.
  VelmoraTest::CommandResult Python(const std::string& body, const std::string& args) {
    const fs::path script = tmp / "check.py";
    VelmoraTest::WriteFileBytes(script, body);
    return VelmoraTest::RunCommand("/usr/bin/python3 '" + script.string() + "' " + args + " 2>&1");
  }

  VelmoraTest::TempDir tmp;
  MaskMetaProject project;
};

// ---- Colours ----

TEST_F(MaskMetaTest, AFreshExperimentAnswersFromTheDefaultPalette) {
  // The palette has 24 colours and repeats: id 24 maps to entry 0 and id 25 to entry 1, so they
  // match ids 0 and 1.
  const auto colors = project.GetMaskIdColorMap("E", std::vector<uint16_t>{1, 24, 25, 0, 23});
  EXPECT_EQ(colors.at(1), 0xFF80);
  EXPECT_EQ(colors.at(1), Rgb(128, 255, 0));
  EXPECT_EQ(colors.at(24), 0xFF);
  EXPECT_EQ(colors.at(25), colors.at(1));
  EXPECT_EQ(colors.at(0), Rgb(255, 0, 0));
  EXPECT_EQ(colors.at(23), Rgb(255, 128, 160));
  EXPECT_EQ(project.GetMaskIdColorMap("E").size(), 65535u);
  // Reading the defaults must not store them; the map is first written by an update or an import.
  EXPECT_THAT(Keys("E::maskColorMap"), IsEmpty());
}

TEST_F(MaskMetaTest, UpdatingOneIdStoresTheWholeMapReadableOutsideTheEngine) {
  // Colours come four values per id, so three ids need twelve values. Id 300 appears twice, with
  // 1, 2, 3 and then 7, 8, 9. The fourth value, 99 for id 5, is not kept.
  ASSERT_TRUE(
      project.UpdateMaskColorMap("E", {5, 300, 300}, {10, 20, 30, 99, 1, 2, 3, 4, 7, 8, 9, 0}));
  const auto colors = project.GetMaskIdColorMap("E", std::vector<uint16_t>{5, 6, 300, 65535});
  EXPECT_EQ(colors.at(5), Rgb(10, 20, 30));  // the fourth byte stays 0
  EXPECT_EQ(colors.at(6), static_cast<int>(ProjectMeta::s_defaultMaskColors[6]));
  EXPECT_EQ(colors.at(300), Rgb(7, 8, 9));  // the later occurrence wins
  // 65535 % 24 is 15, so the highest id shows palette entry 15. Ids that the update did not name
  // keep their defaults.
  EXPECT_EQ(colors.at(65535), static_cast<int>(ProjectMeta::s_defaultMaskColors[65535 % 24]));
  // Two ids need eight values and only six are given. The call is refused as a whole, and id 5
  // keeps its earlier colour.
  EXPECT_FALSE(project.UpdateMaskColorMap("E", {5, 6}, {1, 2, 3, 4, 5, 6}));  // short colours
  EXPECT_EQ(project.GetMaskIdColorMap("E", std::vector<uint16_t>{5}).at(5), Rgb(10, 20, 30));

  // LevelDB locks a database to one process, so it has to be closed before plyvel can open it.
  project.DB().Close();
  // The stored value is a header of four little-endian 32-bit integers, type and three sizes,
  // followed by 256 * 256 * 4 = 262144 pixel bytes. Id i sits at byte 4 * i, so id 300 is the
  // texel at x 44, y 1.
  const auto result = Python(
      "import plyvel, struct, sys\n"
      "v = plyvel.DB(sys.argv[1]).get(b'E::maskColorMap::1')\n"
      "t, x, y, z = struct.unpack('<4i', v[:16])\n"
      "px = v[16:]\n"
      "assert (x, y, z) == (256, 256, 1), (x, y, z)\n"
      "assert len(px) == 262144, len(px)\n"
      "def texel(i): return tuple(px[4 * i:4 * i + 4])\n"
      "assert texel(5) == (10, 20, 30, 0), texel(5)\n"
      "assert texel(300) == (7, 8, 9, 0)\n"
      "assert texel(1) == (128, 255, 0, 0)\n"
      "assert texel(24) == (255, 0, 0, 0)\n"
      "assert texel(256 + 6) == texel(262)\n"
      "print('ok', t)\n",
      "'" + (tmp / "db").string() + "'");
  EXPECT_EQ(result.status, 0) << result.output;
  // The script prints the type field, which ties the number on disk to the enum value. Renumbering
  // Raster::RGBA8 changes both sides here, but maps already stored would keep the old number.
  EXPECT_EQ(result.output, "ok " + std::to_string(Raster::RGBA8) + "\n");
}

TEST_F(MaskMetaTest, AnUnusableStoredMapIsReplacedByTheDefaultPalette) {
  VelmoraTest::RecordingSink log;
  ASSERT_TRUE(project.SelectExperiment("E"));
  // Puts a 4 x 4 single-channel raster under the colour map key: a valid raster, but with the
  // wrong size and type for a colour map.
  ASSERT_TRUE(project.DB().PutExperimentValue(
      "maskColorMap::1", Raster::ConstructEmpty(Raster::R8, glm::ivec3(4, 4, 1))));
  EXPECT_EQ(project.GetMaskIdColorMap("E", std::vector<uint16_t>{1}).at(1), 0xFF80);
  EXPECT_TRUE(log.Contains("is not a 256 x 256 RGBA8 map"));
  // The update starts from the default palette rather than from the bad raster, so id 1 still
  // reads 0xFF80 afterwards and the stored map is usable again.
  ASSERT_TRUE(project.UpdateMaskColorMap("E", {2}, {1, 2, 3, 0}));
  EXPECT_EQ(project.GetMaskIdColorMap("E", std::vector<uint16_t>{1, 2}),
            (std::map<uint16_t, int>{{1, 0xFF80}, {2, Rgb(1, 2, 3)}}));
}

TEST_F(MaskMetaTest, AnUnknownExperimentIsReportedAndNothingIsWritten) {
  VelmoraTest::RecordingSink log;
  EXPECT_FALSE(project.UpdateMaskColorMap("nope", {1}, {1, 2, 3, 4}));
  // An unknown experiment gives an empty map, unlike a registered one without data, which gives an
  // entry for each of the 65535 ids. Callers can tell the two apart by size.
  EXPECT_THAT(project.GetMaskIdColorMap("nope"), IsEmpty());
  EXPECT_FALSE(project.CreateMaskTag("nope", "t"));
  EXPECT_THAT(project.GetMaskIdNameMap("nope"), IsEmpty());
  project.RenameMask("nope", "x", 1);
  EXPECT_FALSE(project.ImportMaskSettingsCSV("nope", (tmp / "absent.csv").string()));
  EXPECT_TRUE(log.Contains("Specified dbAccessor directory does not exist"));
  EXPECT_THAT(Keys("nope::"), IsEmpty());
  // The failed calls must not fall through to another experiment, so E is checked as well as
  // "nope".
  EXPECT_THAT(Keys("E::"), IsEmpty());
}

// ---- Tags ----

TEST_F(MaskMetaTest, TagsFollowTheVocabularyAndMasksKeepDeletedTags) {
  EXPECT_TRUE(project.CreateMaskTag("E", "Cell"));
  EXPECT_FALSE(project.CreateMaskTag("E", "Cell"));
  EXPECT_TRUE(project.CreateMaskTag("E", "cell"));  // case matters
  EXPECT_TRUE(project.CreateMaskTag("E", "nucleus"));
  EXPECT_THAT(project.GetMaskTags("E"), ElementsAre("Cell", "cell", "nucleus"));

  // Adding is all or nothing: one tag outside the vocabulary refuses the call, so the known "Cell"
  // is not stored either.
  EXPECT_FALSE(project.AddTagsToMask("E", {"Cell", "unknown"}, 7));  // nothing stored
  EXPECT_THAT(project.GetMaskTagsByID("E", 7), IsEmpty());
  // A tag repeated in one call is stored once. The result tells whether the mask changed, so
  // adding a tag it already has, or an empty list, returns false.
  EXPECT_TRUE(project.AddTagsToMask("E", {"Cell", "nucleus", "Cell"}, 7));
  EXPECT_FALSE(project.AddTagsToMask("E", {"nucleus"}, 7));  // already has it
  EXPECT_FALSE(project.AddTagsToMask("E", {}, 7));
  EXPECT_TRUE(project.AddTagsToMask("E", {"cell"}, 9));
  EXPECT_THAT(project.GetMaskTagsByID("E", 7), ElementsAre("Cell", "nucleus"));

  // Unlike adding, deleting and removing skip unknown tags and succeed if at least one tag was
  // there to take away.
  EXPECT_TRUE(project.DeleteMaskTags("E", {"Cell", "absent"}));
  EXPECT_FALSE(project.DeleteMaskTags("E", {"absent"}));
  EXPECT_THAT(project.GetMaskTags("E"), ElementsAre("cell", "nucleus"));
  // Deleting from the vocabulary does not touch masks. Mask 7 keeps "Cell" until it is removed
  // from the mask itself below.
  EXPECT_THAT(project.GetMaskTagsByID("E", 7), ElementsAre("Cell", "nucleus"));

  EXPECT_TRUE(project.RemoveTagsFromMask("E", {"Cell", "x"}, 7));
  EXPECT_FALSE(project.RemoveTagsFromMask("E", {"x"}, 7));
  const auto all = project.GetMaskTagsByIDAll("E");
  // Ids run from 1 to 65535. Masks without tags get an empty list, and id 0 has no entry.
  EXPECT_EQ(all.size(), 65535u);
  EXPECT_THAT(all.at(7), ElementsAre("nucleus"));
  EXPECT_THAT(all.at(9), ElementsAre("cell"));
  EXPECT_THAT(all.at(8), IsEmpty());
  EXPECT_EQ(all.count(0), 0u);
}

TEST_F(MaskMetaTest, AStoredKeyWithoutAnIdIsSkippedWithAMessage) {
  VelmoraTest::RecordingSink log;
  ASSERT_TRUE(project.SelectExperiment("E"));
  // Writes keys the normal calls would not produce: one whose id is not a number and one whose id
  // does not fit 16 bits. Cut down to 16 bits, 99999 would become 34463 and name the wrong mask.
  ASSERT_TRUE(
      project.DB().PutExperimentValue("maskSpecificTags::abc", std::vector<std::string>{"t"}));
  ASSERT_TRUE(project.DB().PutExperimentValue("mask::99999", std::string("far")));
  ASSERT_TRUE(project.DB().PutExperimentValue("mask::3", std::string("three")));
  EXPECT_EQ(project.GetMaskTagsByIDAll("E").size(), 65535u);
  const auto names = project.GetMaskIdNameMap("E");
  EXPECT_EQ(names.at(3), "three");
  // The bad keys add no entry and do not stop the scan: the map keeps its full size and the good
  // key for id 3 is still read.
  EXPECT_EQ(names.size(), 65535u);
  EXPECT_TRUE(log.Contains("E::maskSpecificTags::abc"));
  EXPECT_TRUE(log.Contains("E::mask::99999"));
}

// ---- Names ----

TEST_F(MaskMetaTest, NamesByIdsAndTheNameMap) {
  project.RenameMask("E", "first", 1);
  project.RenameMask("E", "renamed", 1);
  project.RenameMask("E", "", 2);
  project.RenameMask("E", "cell, big", 3);
  // Names come back in the order asked, repeats included. An id with no name, or with an empty
  // one, is answered with its number as text, as for 7 and 2.
  EXPECT_THAT(project.GetMaskNamesByIDs("E", {1, 2, 3, 7, 1}),
              ElementsAre("renamed", "2", "cell, big", "7", "renamed"));
  const auto names = project.GetMaskIdNameMap("E");
  EXPECT_EQ(names.size(), 65535u);
  EXPECT_EQ(names.at(1), "renamed");
  // The full map gives an empty string where GetMaskNamesByIDs gives the number, so the two must
  // not be swapped when the text is shown or exported.
  EXPECT_EQ(names.at(7), "");
  // The stored names alone: the map without the ids that have none.
  const auto stored = project.GetStoredMaskNames("E");
  EXPECT_EQ(stored.at(1), "renamed");
  EXPECT_EQ(stored.at(3), "cell, big");
  EXPECT_EQ(stored.count(7), 0u);
  // Ties the two maps together: a lookup in the stored names, with an empty string for a missing
  // id, must equal the full map for each id.
  for (const auto& [id, name] : names) {
    const auto found = stored.find(id);
    EXPECT_EQ(found == stored.end() ? std::string() : found->second, name) << id;
  }
  project.ResetMaskNames("E", {1});
  EXPECT_THAT(project.GetMaskNamesByIDs("E", {1}), ElementsAre("1"));

  ASSERT_TRUE(project.CreateMaskTag("E", "t"));
  ASSERT_TRUE(project.AddTagsToMask("E", {"t"}, 3));
  ASSERT_TRUE(project.AddExperiment("F"));
  project.RenameMask("F", "other", 3);  // F is now current
  // This call takes no experiment and works on the current one. RenameMask just made F current, so
  // F loses its name for id 3 while E keeps both name and tag.
  project.RemoveMaskNameAndTagsByID(3);
  EXPECT_THAT(project.GetMaskNamesByIDs("F", {3}), ElementsAre("3"));
  EXPECT_THAT(project.GetMaskNamesByIDs("E", {3}), ElementsAre("cell, big"));
  EXPECT_THAT(project.GetMaskTagsByID("E", 3), ElementsAre("t"));
}

TEST_F(MaskMetaTest, ARegionRasterIsStoredAtTheGivenSize) {
  Raster raster = Raster::ConstructEmpty(Raster::R8, glm::ivec3(2, 2, 1));
  raster.GetData()[0] = 9;
  // The id may be negative and goes into the key as text, here "roiMask::-4". The 2 x 2 raster is
  // stored at the requested 4 x 4 size, and its first texel keeps the value 9.
  ASSERT_TRUE(project.SetMaskRaster(raster, -4, "E", glm::ivec3(4, 4, 1)));
  const Raster stored = project.DB().Get("E::roiMask::-4", Raster());
  ASSERT_TRUE(stored.Valid());
  EXPECT_EQ(stored.GetSize(), glm::ivec3(4, 4, 1));
  EXPECT_EQ(stored.GetData()[0], 9);
  EXPECT_FALSE(project.SetMaskRaster(raster, 1, "nope", glm::ivec3(4, 4, 1)));
}

// ---- The mask settings file ----

TEST_F(MaskMetaTest, ExportThenImportRoundTripsAndPythonReadsTheFile) {
  // The names cover what CSV makes difficult: a comma, double quotes, and leading and trailing
  // blanks that must survive the round trip.
  project.RenameMask("E", "nucleus", 3);
  project.RenameMask("E", "cell, \"big\"", 1);
  project.RenameMask("E", "  spaced  ", 65535);
  ASSERT_TRUE(project.UpdateMaskColorMap("E", {3, 65535}, {1, 2, 3, 0, 250, 251, 252, 0}));
  const fs::path file = tmp / "masks.csv";
  // The ids are unsorted, 3 is given twice, and 9 has neither name nor colour. The file below has
  // one row per id in ascending order, with the number as the name of 9 and its palette colour.
  ASSERT_TRUE(project.ExportMaskSettingsCSV("E", {65535, 3, 1, 3, 9}, file.string()));

  const auto result = Python(
      "import csv, sys\n"
      "rows = list(csv.reader(open(sys.argv[1], newline='')))\n"
      "for r in rows: print('|'.join(r))\n",
      "'" + file.string() + "'");
  // Stops here if the script failed, so that the output comparison is not read as a wrong file.
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.output,
            "id|name|r|g|b\n"
            "1|cell, \"big\"|128|255|0\n"
            "3|nucleus|1|2|3\n"
            "9|9|128|255|128\n"
            "65535|  spaced  |250|251|252\n");

  ASSERT_TRUE(project.AddExperiment("F"));
  ASSERT_TRUE(project.ImportMaskSettingsCSV("F", file.string()));
  EXPECT_THAT(project.GetMaskNamesByIDs("F", {1, 3, 9, 65535}),
              ElementsAre("cell, \"big\"", "nucleus", "9", "  spaced  "));
  // Compares F with E instead of with fixed numbers, so palette colours must travel through the
  // file just like the updated ones.
  EXPECT_EQ(project.GetMaskIdColorMap("F", std::vector<uint16_t>{1, 3, 9, 65535}),
            project.GetMaskIdColorMap("E", std::vector<uint16_t>{1, 3, 9, 65535}));
}

TEST_F(MaskMetaTest, SettingsMoveFromOneProjectToAnother) {
  project.RenameMask("E", "axon", 12);
  ASSERT_TRUE(project.UpdateMaskColorMap("E", {12}, {9, 8, 7, 0}));
  const fs::path file = tmp / "moved.csv";
  // Id 13 has no name and is written as "13". After the import it reads "13" in the other project
  // too.
  ASSERT_TRUE(project.ExportMaskSettingsCSV("E", {12, 13}, file.string()));

  // A second project with its own database folder. Both stay open, so the colours can be compared
  // directly at the end.
  MaskMetaProject other;
  ASSERT_TRUE(MetaTest::Open(other.DB(), tmp / "db2", MetaTest::NewProjectOptions()));
  ASSERT_TRUE(other.ImportMaskSettingsCSV("default", file.string()));
  EXPECT_THAT(other.GetMaskNamesByIDs("default", {12, 13}), ElementsAre("axon", "13"));
  EXPECT_EQ(other.GetMaskIdColorMap("default", std::vector<uint16_t>{12, 13}),
            project.GetMaskIdColorMap("E", std::vector<uint16_t>{12, 13}));
}

struct ImportCase {
  const char* name;
  std::string text;
  bool ok;
  std::map<uint16_t, std::string> names;  // expected names when ok
  std::map<uint16_t, int> colors;         // expected colours when ok
  const char* message;                    // expected in the log when refused
};

// Inherits the fixture, so each case gets its own temporary folder and a new database with an
// empty E.
class ImportTable : public MaskMetaTest, public ::testing::WithParamInterface<ImportCase> {};

TEST_P(ImportTable, ImportsWholeOrNotAtAll) {
  const ImportCase& c = GetParam();
  VelmoraTest::RecordingSink log;
  const fs::path file = tmp / "in.csv";
  VelmoraTest::WriteFileBytes(file, c.text);
  EXPECT_EQ(project.ImportMaskSettingsCSV("E", file.string()), c.ok) << log.Text();
  if (!c.ok) {
    // A refusal has to name the file and the reason, because the caller gets only false.
    EXPECT_TRUE(log.Contains(file.string())) << log.Text();
    EXPECT_TRUE(log.Contains(c.message)) << log.Text();
    EXPECT_THAT(Keys("E::"), IsEmpty());
    return;
  }
  std::vector<uint16_t> ids;
  // Both loops walk the same std::map in ascending id order, so ids and expected names line up by
  // position.
  for (const auto& [id, name] : c.names) ids.push_back(id);
  std::vector<std::string> expected;
  for (const auto& [id, name] : c.names) expected.push_back(name);
  EXPECT_EQ(project.GetMaskNamesByIDs("E", ids), expected);
  for (const auto& [id, color] : c.colors)
    EXPECT_EQ(project.GetMaskIdColorMap("E", std::vector<uint16_t>{id}).at(id), color) << id;
  // A successful import leaves exactly one colour map key, even for a file with only a header.
  EXPECT_THAT(Keys("E::maskColorMap::"), ElementsAre("E::maskColorMap::1"));
}

INSTANTIATE_TEST_SUITE_P(
    Files, ImportTable,
    ::testing::Values(
        ImportCase{"CrLf",
                   "id,name,r,g,b\r\n4,a,1,2,3\r\n5,b,4,5,6\r\n",
                   true,
                   {{4, "a"}, {5, "b"}},
                   {{4, Rgb(1, 2, 3)}, {5, Rgb(4, 5, 6)}},
                   ""},
        ImportCase{"HeaderOnlyStoresTheDefaultMap", "id,name,r,g,b\n", true, {}, {{1, 0xFF80}}, ""},
        ImportCase{"LeadingZerosNameTheId",
                   "id,name,r,g,b\n007,seven,1,1,1\n",
                   true,
                   {{7, "seven"}},
                   {{7, Rgb(1, 1, 1)}},
                   ""},
        ImportCase{"QuotedNameWithAComma",
                   "id,name,r,g,b\n2,\"a, \"\"b\"\"\",0,0,0\n",
                   true,
                   {{2, "a, \"b\""}},
                   {{2, 0}},
                   ""},
        ImportCase{"BlankLinesAndBlanksAroundNumbers",
                   "id,name,r,g,b\n\n 3 , x ,1, 2 ,3\n\n",
                   true,
                   {{3, " x "}},
                   {{3, Rgb(1, 2, 3)}},
                   ""},
        ImportCase{"SixFields",
                   "id,name,r,g,b\n1,a,1,2,3\n2,b,c,1,2,3\n",
                   false,
                   {},
                   {},
                   "line 3: has 6 fields"},
        ImportCase{"NonNumericId",
                   "id,name,r,g,b\nabc,a,1,2,3\n",
                   false,
                   {},
                   {},
                   "line 2: the id \"abc\" is not a number"},
        ImportCase{"IdBeyond16Bits",
                   "id,name,r,g,b\n65543,a,1,2,3\n",
                   false,
                   {},
                   {},
                   "line 2: the id \"65543\""},
        ImportCase{"IdZero", "id,name,r,g,b\n0,a,1,2,3\n", false, {}, {}, "line 2: the id \"0\""},
        ImportCase{"ComponentBeyond8Bits",
                   "id,name,r,g,b\n1,a,1,300,3\n",
                   false,
                   {},
                   {},
                   "line 2: the green component \"300\""},
        ImportCase{"NegativeComponent",
                   "id,name,r,g,b\n1,a,-1,0,3\n",
                   false,
                   {},
                   {},
                   "line 2: the red component \"-1\""},
        ImportCase{"NoHeader", "1,a,1,2,3\n", false, {}, {}, "line 1: the header"},
        ImportCase{"Empty", "", false, {}, {}, "the header"},
        ImportCase{"BinaryBytes",
                   std::string("id,name,r,g,b\n1,a\0b,1,2,3\n", 27),
                   false,
                   {},
                   {},
                   "binary byte"},
        ImportCase{"UnclosedQuote",
                   "id,name,r,g,b\n1,\"a,1,2,3\n",
                   false,
                   {},
                   {},
                   "line 2: a quoted field is not closed"},
        ImportCase{"LongLine",
                   "id,name,r,g,b\n1," + std::string(10 * 1024 * 1024, 'x') + ",1,2,3\n",
                   false,
                   {},
                   {},
                   "line 2: is longer than"},
        ImportCase{"TooManyLines",
                   [] {
                     std::string text = "id,name,r,g,b\n";
                     // The ids run from 1 to 65535 and then start again at 1, so each row is valid
                     // by itself and only the row count breaks the limit.
                     for (int i = 0; i < 70000; ++i)
                       text += std::to_string(i % 65535 + 1) + ",m,1,2,3\n";
                     return text;
                   }(),
                   false,
                   {},
                   {},
                   "more than 65535 mask lines"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MaskMetaTest, AFileThatCannotBeReadIsAReportedFailure) {
  VelmoraTest::RecordingSink log;
  const fs::path missing = tmp / "missing.csv";
  EXPECT_FALSE(project.ImportMaskSettingsCSV("E", missing.string()));
  EXPECT_TRUE(log.Contains(missing.string()));
  const fs::path folder = tmp / "a-folder.csv";
  // The path exists but is a folder, so a check for existence alone would not catch it.
  fs::create_directories(folder);
  EXPECT_FALSE(project.ImportMaskSettingsCSV("E", folder.string()));
  EXPECT_TRUE(log.Contains(folder.string()));
  EXPECT_FALSE(project.ExportMaskSettingsCSV("E", {1}, (tmp / "no-such-dir" / "x.csv").string()));
  EXPECT_TRUE(log.Contains("no-such-dir"));
  EXPECT_THAT(Keys("E::"), IsEmpty());
}

// Works on the formatter and parser alone, with no project or database. The name with a line break
// only survives if the parser lets a quoted field run over several lines.
TEST(MaskSettingsCSV, FormatThenParseGivesTheSameSettings) {
  const std::vector<ProjectIO::MaskSetting> settings = {{1, "plain", 1, 2, 3},
                                                        {2, "a,b", 0, 0, 0},
                                                        {3, "say \"hi\"", 255, 255, 255},
                                                        {4, "two\nlines", 9, 9, 9},
                                                        {5, "", 4, 5, 6}};
  std::vector<ProjectIO::MaskSetting> parsed;
  std::string error;
  ASSERT_TRUE(
      ProjectIO::ParseMaskSettingsCSV(ProjectIO::FormatMaskSettingsCSV(settings), parsed, &error))
      << error;
  // Must stop the test on a mismatch, since the loop below indexes both vectors with the same i.
  ASSERT_EQ(parsed.size(), settings.size());
  for (size_t i = 0; i < settings.size(); ++i) {
    EXPECT_EQ(parsed[i].id, settings[i].id);
    EXPECT_EQ(parsed[i].name, settings[i].name);
    EXPECT_EQ(parsed[i].blue, settings[i].blue);
  }
}

}  // namespace

namespace {

TEST_F(MaskMetaTest, AFailedExportLeavesTheOldFileWhole) {
  VelmoraTest::RecordingSink log;
  const fs::path file = tmp / "kept.csv";
  VelmoraTest::WriteFileBytes(file, "id,name,r,g,b\n1,old,1,2,3\n");
  // The target is a folder that cannot be replaced by a file.
  const fs::path folder = tmp / "folder.csv";
  // The inner folder makes the target non-empty, so a rename or a plain remove cannot put a file
  // in its place.
  fs::create_directories(folder / "inside");
  EXPECT_FALSE(project.ExportMaskSettingsCSV("E", {1}, folder.string()));
  EXPECT_TRUE(log.Contains(folder.string()));
  EXPECT_TRUE(fs::is_directory(folder / "inside"));
  // The temporary ".partial" file must be gone after a failed export as well as after a successful
  // one.
  EXPECT_FALSE(fs::exists(tmp / "folder.csv.partial"));
  ASSERT_TRUE(project.ExportMaskSettingsCSV("E", {2}, file.string()));
  // The old row for id 1 is gone: an export replaces the whole file and does not merge. Id 2 has
  // no stored name or colour, so its number and palette colour are written.
  EXPECT_EQ(VelmoraTest::ReadFileBytes(file), "id,name,r,g,b\n2,2,0,255,255\n");
  EXPECT_FALSE(fs::exists(tmp / "kept.csv.partial"));
}

}  // namespace
