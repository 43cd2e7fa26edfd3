// The render-setting library over real projects: a snapshot captured from
// one experiment's stored settings and written into another project's
// experiment, the palette as the engine stores it, records of every version
// kept byte for byte, and damaged record files and stored values.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "DataLibraries/LibraryTestSupport.h"
#include "DataLibraries/ShaderSettingLibrary.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using Pairs = std::vector<std::pair<std::string, std::string>>;

namespace {

// Snapshots of an experiment's render settings are captured from real project databases, saved to
// the record file and loaded into other experiments. The fixture puts two known hashes into the
// global palette table, so that a palette can be followed from hash to index and back. A snapshot
// keeps the full source keys, and loading moves them under the target's current experiment, so a
// project needs its experiment set before either step. Hand-built records with the same byte
// helpers then pin down the layout of each version and what happens to damaged input.
const std::string kHashThree(64, 'c');
const std::string kHashFive(64, 'e');

// Holds the helpers that write and read settings under a project's current experiment, and builds
// record files from raw bytes. Tests that need a palette can rely on indices 3 and 5 being known.
class ShaderSettings : public LibraryTest::LibraryFixture {
 protected:
  void SetUp() override {
    LibraryTest::LibraryFixture::SetUp();
    // Two built-in maps as the render schemes register them.
    m_savedPalettes = GetOldPalettes();
    // The table is shared by the whole process, so these entries would reach later tests if
    // TearDown did not put the saved copy back.
    GetOldPalettes()[3] = kHashThree;
    GetOldPalettes()[5] = kHashFive;
  }
  void TearDown() override {
    GetOldPalettes() = m_savedPalettes;
    LibraryTest::LibraryFixture::TearDown();
  }
  fs::path Records() const { return ProgramData() / "shaderSettings" / "ShaderSettingRecords.bin"; }
  // A converted project whose current experiment is `experiment`.
  ProjectIO::Project Open(const std::string& name, const std::string& experiment) {
    // Values written through an accessor go under the current experiment, so the experiment is
    // added and selected before the project is handed to a test.
    ProjectIO::Project project = Write(name, StorageTest::SmallLayout(8, 1, 1));
    ProjectIO::DBAccessor db = project.GetDBAccessor();
    EXPECT_TRUE(db.AddExperiment(experiment));
    EXPECT_TRUE(db.SetExperiment(experiment));
    return project;
  }
  // ASSERT_TRUE needs a function returning void, and a failure leaves only this helper: the
  // calling test is marked as failed but runs on.
  static void PutText(ProjectIO::DBAccessor db, const std::string& key, const std::string& text) {
    ASSERT_TRUE(db.PutExperimentValue<std::string>(key.c_str(), text));
  }
  // The fallback text tells an absent key from one that is stored empty, a difference the palette
  // checks depend on.
  static std::string Text(ProjectIO::DBAccessor db, const std::string& key) {
    return db.GetExperimentValue<std::string>(key.c_str(), "<absent>");
  }
  // Reads the raw bytes under the full key, such as "E::colorSwitch::", so it finds a key whatever
  // the type of its value.
  static bool Has(ProjectIO::DBAccessor db, const std::string& key) {
    std::string bytes;
    return db.GetValue((db.GetCurrentExperiment() + "::" + key).c_str(), bytes);
  }
  static std::string Int(int32_t value) { return std::string(reinterpret_cast<char*>(&value), 4); }
  static std::string UInt(uint32_t value) {
    return std::string(reinterpret_cast<char*>(&value), 4);
  }
  static std::string Str(const std::string& text) {
    return Int(static_cast<int32_t>(text.size())) + text;
  }
  // The settings the engine saves for one experiment (render-settings.md).
  static void EngineSettings(ProjectIO::DBAccessor db, const std::string& palette) {
    PutText(db, "activeRenderer_v2", "MultipurposeShader");
    PutText(db, "paletteHash", palette);
    ASSERT_TRUE(
        db.PutExperimentValue<std::vector<int32_t>>("transferFunctionColors", {1, 0, 0, 0, 0}));
    PutText(db, "renders::MultipurposeShader::enabledOptions", "LIGHTING ");
    PutText(db, "renders::MultipurposeShader::u_opacity", "-0.69315");
    // Written raw under its full key, so the stored value has no bytes at all. Capturing must pass
    // over it: it is missing from the snapshot and does not overwrite the target's own u_gamma.
    ASSERT_TRUE(db.PutValue((db.GetCurrentExperiment() + "::renders::Mip::u_gamma").c_str(), ""));
    ASSERT_TRUE(db.PutExperimentValue<std::vector<int32_t>>("colorSwitch::", {2, 0, 1}));
  }

  std::map<int, std::string> m_savedPalettes;
};

TEST_F(ShaderSettings, FirstStartMakesTheFolderAndWritesNothing) {
  ShaderSettingLibrary library;
  EXPECT_TRUE(library.ReloadLibrary());
  EXPECT_TRUE(fs::is_directory(Records().parent_path()));
  EXPECT_TRUE(fs::is_empty(Records().parent_path()));
  // The second reload finds the folder but no record file. That is still no error, and no empty
  // record file is made.
  EXPECT_TRUE(library.ReloadLibrary());
  EXPECT_TRUE(library.GetShaderSettingNames().empty());
  EXPECT_FALSE(fs::exists(Records()));
}

TEST_F(ShaderSettings, SnapshotMovesFromOneExperimentIntoAnotherProject) {
  // The name "myrenders" ends in the word that marks the render keys. In
  // "myrenders::renders::Mip::u", a plain search for "renders::" would hit inside the experiment's
  // name, so the element must be matched whole.
  for (const std::string source : {"A", "myrenders"}) {
    SCOPED_TRACE(source);
    // The second round uses the same snapshot name, so the records of the first have to go. The
    // projects get names of their own instead.
    fs::remove_all(ProgramData());
    const std::string a = "source" + source, b = "target" + source;
    ProjectIO::Project from = Open(a, source);
    ProjectIO::Project to = Open(b, "B");
    ProjectIO::DBAccessor dbA = from.GetDBAccessor(), dbB = to.GetDBAccessor();
    EngineSettings(dbA, kHashFive);
    // What B had: renderer keys of both rules, and its own values.
    PutText(dbB, "activeRenderer", "Old");
    PutText(dbB, "activeRenderer1", "Old1");
    PutText(dbB, "activeRenderer2", "Old2");
    PutText(dbB, "renders::Mip::u_gamma", "1.00000");
    PutText(dbB, "renders::Other::u_x", "0.10000");

    ShaderSettingLibrary library;
    ASSERT_TRUE(library.ReloadLibrary());
    ASSERT_TRUE(library.AddShaderSetting("Snapshot", from));
    const auto& record = library.GetShaderSettings().at(0);
    // New snapshots are written as version 3, the first layout here that stores the renderer
    // version. That version is 2 because the renderer was found under "activeRenderer_v2".
    EXPECT_EQ(record.version, 3u);
    EXPECT_EQ(record.activeRenderer, "MultipurposeShader");
    EXPECT_EQ(record.activeRendererVersion, 2u);
    EXPECT_EQ(record.palette, 5);
    EXPECT_EQ(record.colorSwitch, (std::vector<int32_t>{2, 0, 1}));
    // The keys keep the source experiment's name; it is exchanged at loading, not at capture.
    EXPECT_EQ(record.renders,
              (Pairs{{source + "::renders::MultipurposeShader::enabledOptions", "LIGHTING "},
                     {source + "::renders::MultipurposeShader::u_opacity", "-0.69315"}}));

    ShaderSettingLibrary reloaded;  // through the record file
    ASSERT_TRUE(reloaded.ReloadLibrary());
    ASSERT_TRUE(reloaded.LoadShaderSetting("Snapshot", to));
    Pairs under;
    // Loading merges rather than clears: the two captured keys are added while B's own Mip and
    // Other values stay. The pairs are compared in key order.
    ASSERT_TRUE(dbB.GetAllWithPrefix<std::string>("B::renders::", under));
    EXPECT_EQ(under, (Pairs{{"B::renders::Mip::u_gamma", "1.00000"},
                            {"B::renders::MultipurposeShader::enabledOptions", "LIGHTING "},
                            {"B::renders::MultipurposeShader::u_opacity", "-0.69315"},
                            {"B::renders::Other::u_x", "0.10000"}}));
    EXPECT_EQ(Text(dbB, "activeRenderer_v2"), "MultipurposeShader");
    // The old renderer keys are removed, the numbered ones too, so that the engine cannot find two
    // answers to which renderer is active.
    for (const char* gone : {"activeRenderer", "activeRenderer1", "activeRenderer2"})
      EXPECT_FALSE(Has(dbB, gone)) << gone;
    // Loading writes the palette in both forms, the index 5 and the hash the table holds for it.
    // The fallback -9 is no captured value, so it would show a missing key.
    EXPECT_EQ(dbB.GetExperimentInt("palette", -9), 5);
    EXPECT_EQ(Text(dbB, "paletteHash"), kHashFive);
    EXPECT_EQ(dbB.GetExperimentValue<std::vector<int32_t>>("colorSwitch::", {}),
              (std::vector<int32_t>{2, 0, 1}));
    // Nothing landed under the source's name in the target.
    Pairs stray;
    ASSERT_TRUE(dbB.GetAllWithPrefix<std::string>((source + "::").c_str(), stray));
    EXPECT_TRUE(stray.empty());
    from.Close();
    to.Close();
  }
}

TEST_F(ShaderSettings, PalettesAreCapturedFromEitherStoredForm) {
  ProjectIO::Project project = Open("palettes", "E");
  ProjectIO::Project target = Open("target", "T");
  ProjectIO::DBAccessor db = project.GetDBAccessor(), dbT = target.GetDBAccessor();
  // Each row gives the stored form, the index captured from it and the hash written on loading. A
  // hash in the table gives its index and "transfer" gives -2. An unknown hash or a number of the
  // wrong size gives 0 with a warning, while having no palette gives 0 silently.
  const struct {
    const char* name;
    std::string hash;  // "" : no paletteHash key
    std::string raw;   // "-" : no palette key
    int32_t captured;
    std::string loadedHash;
    bool warned;
  } cases[] = {
      {"a built-in map", kHashThree, "-", 3, kHashThree, false},
      {"the transfer function", "transfer", "-", -2, "transfer", false},
      {"legacy four bytes", "", Int(5), 5, kHashFive, false},
      {"legacy index of no known map", "", Int(9), 9, "", false},
      {"the key wins over the legacy number", kHashThree, Int(5), 3, kHashThree, false},
      {"a palette of the user's own", std::string(64, 'f'), "-", 0, kHashThree.substr(0, 0), true},
      {"a short legacy value", "", std::string("\x05\x00", 2), 0, "", true},
      {"no palette at all", "", "-", 0, "", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both keys are cleared so that a row cannot see the palette of the row before. The deletion
    // must succeed for an absent key too, as in the first row.
    ASSERT_TRUE(db.DeleteExperimentKey("paletteHash"));
    ASSERT_TRUE(db.DeleteExperimentKey("palette"));
    if (!c.hash.empty()) PutText(db, "paletteHash", c.hash);
    if (c.raw != "-") {
      // Stored raw, without the typed encoding, because the legacy value is the bare four bytes of
      // the number.
      ASSERT_TRUE(db.PutValue("E::palette", c.raw));
    }
    VelmoraTest::RecordingSink log;
    ShaderSettingLibrary library;
    ASSERT_TRUE(library.ReloadLibrary());
    // The records stay on disk from row to row, so each snapshot needs its own name. It also ties
    // a warning in the log to this row.
    const std::string name = "snapshot-" + std::to_string(n++);
    ASSERT_TRUE(library.AddShaderSetting(name, project));
    EXPECT_EQ(library.GetShaderSettings().back().palette, c.captured);
    EXPECT_EQ(log.Contains(name), c.warned) << log.Text();
    // The same target serves all rows, so loading must overwrite what the last row left. Index 9
    // follows index 5, and its empty hash has to replace kHashFive.
    ASSERT_TRUE(library.LoadShaderSetting(name, target));
    EXPECT_EQ(dbT.GetExperimentInt("palette", -9), c.captured);
    // A number without a known map leaves the key empty: the number decides.
    const std::string expected =
        c.captured == 0 && GetOldPalettes().count(0) == 0 ? std::string() : c.loadedHash;
    EXPECT_EQ(Text(dbT, "paletteHash"), expected);
  }
  project.Close();
  target.Close();
}

TEST_F(ShaderSettings, RecordsOfEveryVersionSaveBackByteForByte) {
  // Version 1 ends after the key and value pairs: version, name, renderer, palette 4, one pair. It
  // has no colour switch and no renderer version, which is read as 1.
  const std::string v1 =
      UInt(1) + Str("one") + Str("Mip") + Int(4) + Int(1) + Str("x::renders::Mip::u") + Str("0.5");
  // Version 2 adds the colour switch as a count and its numbers, here 2, then 7 and 8. The
  // renderer name is empty, the palette is -2 and there are no pairs.
  const std::string v2 =
      UInt(2) + Str("two") + Str("") + Int(-2) + Int(0) + Int(2) + Int(7) + Int(8);
  // A version above 3 is read with the version 3 layout, which ends in the renderer version, and
  // must be saved with its own number 7 rather than 3.
  const std::string v7 = UInt(7) + Str("seven") + Str("R") + Int(1) + Int(0) + Int(0) + UInt(2);
  const std::string file = Int(3) + v1 + v2 + v7;
  fs::create_directories(Records().parent_path());
  VelmoraTest::WriteFileBytes(Records(), file);
  ShaderSettingLibrary library;
  ASSERT_TRUE(library.ReloadLibrary());
  EXPECT_EQ(library.GetShaderSettingNames(), (std::vector<std::string>{"one", "two", "seven"}));
  EXPECT_TRUE(library.GetShaderSettings()[0].colorSwitch.empty());
  EXPECT_EQ(library.GetShaderSettings()[0].activeRendererVersion, 1u);
  EXPECT_EQ(library.GetShaderSettings()[1].colorSwitch, (std::vector<int32_t>{7, 8}));
  EXPECT_EQ(library.GetShaderSettings()[2].activeRendererVersion, 2u);
  // Each change rewrites the file, so moving a record and moving it back must restore the exact
  // bytes. Writing every record in the newest layout would fail here.
  library.IncreasePosition("one");
  EXPECT_EQ(VelmoraTest::ReadFileBytes(Records()), Int(3) + v2 + v1 + v7);
  library.DecreasePosition("one");
  EXPECT_EQ(VelmoraTest::ReadFileBytes(Records()), file);
  library.RemoveShaderSetting("two");
  EXPECT_EQ(VelmoraTest::ReadFileBytes(Records()), Int(2) + v1 + v7);
  EXPECT_TRUE(library.HasShaderSetting("seven"));
  EXPECT_FALSE(library.HasShaderSetting("Seven"));

  // A version-1 record writes no colour switch and the version-1 renderer key.
  ProjectIO::Project project = Open("old", "E");
  ProjectIO::DBAccessor db = project.GetDBAccessor();
  PutText(db, "activeRenderer_v2", "New");
  PutText(db, "activeRenderer2_v2", "New2");
  // The record's renderer version 1 picks the key without a suffix, and the "_v2" keys are
  // removed: the reverse of loading a version 2 renderer. The stored experiment name "x" gives way
  // to "E".
  ASSERT_TRUE(library.LoadShaderSetting("one", project));
  EXPECT_EQ(Text(db, "activeRenderer"), "Mip");
  EXPECT_FALSE(Has(db, "activeRenderer_v2"));
  EXPECT_FALSE(Has(db, "activeRenderer2_v2"));
  EXPECT_FALSE(Has(db, "colorSwitch::"));
  EXPECT_EQ(Text(db, "renders::Mip::u"), "0.5");
  EXPECT_EQ(db.GetExperimentInt("palette", -9), 4);
  project.Close();
}

TEST_F(ShaderSettings, DamagedRecordFilesAndValuesAreReported) {
  const std::string record = UInt(3) + Str("n") + Str("R") + Int(0) + Int(1) + Str("k") + Str("v") +
                             Int(1) + Int(3) + UInt(1);
  const std::string whole = Int(2) + record + record;
  fs::create_directories(Records().parent_path());
  // One record is 44 bytes long, so lengths 0 to 47 list nothing and 48 to 91 keep the first
  // record. Nothing is saved in this loop, so the same file can be overwritten each time.
  for (size_t length = 0; length < whole.size(); ++length) {
    SCOPED_TRACE(length);
    VelmoraTest::WriteFileBytes(Records(), whole.substr(0, length));
    VelmoraTest::RecordingSink log;
    ShaderSettingLibrary library;
    EXPECT_FALSE(library.ReloadLibrary());
    EXPECT_TRUE(log.Contains("IO Error.")) << log.Text();
    EXPECT_EQ(library.GetShaderSettingNames().size(), length >= 4 + record.size() ? 1u : 0u);
  }
  for (const int32_t count : {-1, 0x7FFFFFFF}) {
    SCOPED_TRACE(count);
    // A whole record follows the impossible count, yet none is listed: the count is refused before
    // records are taken from the file.
    VelmoraTest::WriteFileBytes(Records(), Int(count) + record);
    VelmoraTest::RecordingSink log;
    ShaderSettingLibrary library;
    EXPECT_FALSE(library.ReloadLibrary());
    EXPECT_TRUE(log.Contains("IO Error. Count " + std::to_string(count))) << log.Text();
    EXPECT_TRUE(library.GetShaderSettingNames().empty());
    // The damaged file is kept aside by the first save.
    library.IncreasePosition("none");
    ProjectIO::Project project = Open("p" + std::to_string(count == -1), "E");
    ASSERT_TRUE(library.AddShaderSetting("fresh", project));
    project.Close();
    EXPECT_EQ(VelmoraTest::ReadFileBytes(Records().string() + ".unreadable"), Int(count) + record);
    // Removed so that the second count is checked against its own copy, not the one from the
    // first.
    fs::remove(Records().string() + ".unreadable");
  }

  // A stored value under "renders::" that is no stream string.
  ProjectIO::Project project = Open("bad", "E");
  ProjectIO::DBAccessor db = project.GetDBAccessor();
  // The length is given because these are raw bytes, not text. One unreadable render value refuses
  // the whole snapshot, whereas an unreadable palette is replaced by 0 with a warning.
  ASSERT_TRUE(db.PutValue("E::renders::Mip::u_gamma", std::string("\xff\xff", 2)));
  // The loop above left a record file with the "fresh" snapshot, and the list must start empty for
  // the check below.
  fs::remove(Records());
  ShaderSettingLibrary library;
  ASSERT_TRUE(library.ReloadLibrary());
  VelmoraTest::RecordingSink log;
  EXPECT_FALSE(library.AddShaderSetting("bad", project));
  EXPECT_TRUE(library.GetShaderSettingNames().empty());
  EXPECT_TRUE(log.Contains("\"bad\" was not captured")) << log.Text();

  // A record whose pair lacks the "renders::" element: skipped, the rest written.
  VelmoraTest::WriteFileBytes(
      Records(), Int(1) + UInt(3) + Str("odd") + Str("R") + Int(0) + Int(2) + Str("E::shaders::x") +
                     Str("1") + Str("E::renders::Mip::u") + Str("2") + Int(0) + UInt(1));
  ASSERT_TRUE(library.ReloadLibrary());
  log.Clear();
  // A skipped pair is logged but does not make the load fail. Its key must not appear in the
  // project, and the pair after it must still be written.
  EXPECT_TRUE(library.LoadShaderSetting("odd", project));
  EXPECT_TRUE(log.Contains("E::shaders::x")) << log.Text();
  EXPECT_FALSE(Has(db, "shaders::x"));
  EXPECT_EQ(Text(db, "renders::Mip::u"), "2");
  // An unknown name is the case that returns false, so a caller can tell it from a load with
  // skipped pairs.
  EXPECT_FALSE(library.LoadShaderSetting("unknown", project));
  project.Close();
}

}  // namespace
