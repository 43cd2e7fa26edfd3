// The presentation library: its index (rebuilt, old versions, damaged
// files kept), the folder operations on the lists and on disk, the path
// guard in front of every delete, encryption with the host's key, and
// imports of presentations and of bundles made by Python's zipfile.

#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "DataLibraries/LibraryTestSupport.h"
#include "DataLibraries/PresentationLibrary.h"
#include "DataLibraries/VolumeLibrary.h"
#include "Foundation/Voxels/RasterSerialisation.h"
#include "Presentations/PresentationFile.h"
#include "Presentations/PresentationFileWriter.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "SBFramework/SBFileSystem/SBScrambler.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Each test drives a PresentationLibrary against real files under ProgramData() and checks up to
// three views of the outcome: the lists in memory (Names, Folders), the JSON index on disk
// (ReadIndex) and the raw bytes of the files. VlpBytes and WriteVlp make files with a valid header
// and a random body, enough for copying, moving and scrambling. Sample makes a complete
// presentation for the tests that parse one, and Serialised turns presentations into bytes so that
// they compare by content.
class PresentationLibraryTest : public LibraryTest::LibraryFixture {
 protected:
  fs::path Folder() const { return ProgramData() / "presentation"; }
  fs::path Index() const { return ProgramData() / "presentationLibrary.json"; }

  // A presentation file: its header, then a noisy body.
  static std::string VlpBytes(uint16_t version, const std::string& title, size_t body = 300) {
    // The header goes through the real header writer into a scratch file and is read back from
    // there. The process id keeps test processes that run side by side out of each other's file.
    const fs::path scratch = fs::temp_directory_path() / ("vlp-" + std::to_string(::getpid()));
    {
      // The block ends the handle's life before the file is read back and removed.
      SB::FileHandle file = SB::FileSystem::OpenFile(scratch.string(), SB::IFile::FILE_WRITE,
                                                     SB::Location::WorkingDir);
      PresentationFile::PresentationFileHeader header;
      // The version is stored as given, so a caller can pass flag bits along with it, as 4 |
      // 0x8000 does further down.
      header.formatVersion = version;
      header.minBuildNumber = 1234;
      header.title = title;
      header.author = "Author";
      header.creationDateString = "2026-12-19T21:00:00Z";
      header.description = "About " + title;
      PresentationFile::WriteHeader(file, header);
    }
    std::string bytes = VelmoraTest::ReadFileBytes(scratch);
    fs::remove(scratch);
    // The seed comes from title length and version, so equal arguments give equal bytes: "Secret"
    // with version 5 seeds with 6 + 5 = 11. The body follows the header unchanged, so a call with
    // body 0 returns exactly the header of the longer file, which the scrambling test uses to find
    // where the body starts.
    std::mt19937 random(static_cast<unsigned>(title.size() + version));
    for (size_t i = 0; i < body; ++i) bytes += static_cast<char>(random());
    return bytes;
  }
  // The title in the header is the file name without its extension, so a test can rebuild the same
  // bytes with VlpBytes from the name alone.
  void WriteVlp(const fs::path& file, uint16_t version = 5, size_t body = 300) {
    fs::create_directories(file.parent_path());
    VelmoraTest::WriteFileBytes(file, VlpBytes(version, file.stem().string(), body));
  }
  // A textured picture of that size (RGB, rows padded as rasters keep them).
  static Raster Picture(int width, int height, unsigned seed) {
    Raster picture = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(width, height, 1));
    std::mt19937 random(seed);
    // GetData gives const access, so the cast is needed to fill the raster built just above.
    uint8_t* data = const_cast<uint8_t*>(picture.GetData());
    // The loop covers every byte that GetDataSize counts, row padding included, so two pictures
    // with the same size and seed match in whole when RasterBytes compares them. The noise touches
    // the low six bits only: at i = 40 the ramp is 280, cut to 24, and the top two bits stay 00
    // whatever the noise.
    for (uint64_t i = 0; i < picture.GetDataSize(); ++i)
      data[i] = static_cast<uint8_t>((i * 7) ^ (random() & 0x3F));
    return picture;
  }
  static SB::FileHandle Bytes(const std::string& bytes, const char* name) {
    SB::FileHandle file(new SB::MemoryFileAppenable(), name);
    if (!bytes.empty()) file.Write(bytes.data(), bytes.size());
    // Writing leaves the position at the end; without the rewind a reader would start behind the
    // last byte.
    file.Seek(0);
    return file;
  }
  // A whole presentation as the narration editor writes it: a 16 x 16
  // preview, a project, a picture slide and one noisy narration.
  static PresentationFile Sample(const std::string& title) {
    // Every seed here is fixed, so two calls with the same title give the same content. Tests rely
    // on that: they compare thumbnails with Picture(16, 16, 3) and expect a 16 by 16 PNG, so a new
    // preview size or seed must be changed there as well.
    PresentationFile presentation;
    presentation.header.formatVersion = PresentationFile::kCurrentFormatVersion;
    presentation.header.minBuildNumber = 4321;
    presentation.header.title = title;
    presentation.header.author = "Author";
    presentation.header.creationDateString = "2026-12-19T21:00:00Z";
    presentation.header.description = "About " + title;
    presentation.tags = {"anatomy", "heart"};
    presentation.preview = SB::FileHandle(new SB::MemoryFileAppenable(), "preview");
    {
      SB::StreamWriter writer(presentation.preview);
      SB::Serialize(writer, Picture(16, 16, 3));
    }
    // The preview is read from its current position onwards by whoever takes it next, so it goes
    // back to the start after being filled.
    presentation.preview.Seek(0);
    presentation.projects.push_back({"Brain", "0123456789abcdef", ""});
    PresentationFile::SupplementaryFile slide;
    slide.name = "slide.png";
    slide.format = PresentationFile::PNG;
    slide.file = Bytes(std::string(700, 's'), "file");
    presentation.files.push_back(slide);
    PresentationFile::Narration narration;
    narration.narrationName = "Intro";
    narration.narrationDurationSeconds = 12;
    std::mt19937 random(11);
    std::string recording(4096, '\0');
    for (char& c : recording) c = static_cast<char>(random());
    narration.narrationRecording = Bytes(recording, "narrationRecording");
    presentation.narrations.push_back(narration);
    presentation.presentationOrder = {PresentationFile::NarrationItem};
    return presentation;
  }
  // The presentation's bytes as the writer lays them out, for comparisons.
  static std::string Serialised(const PresentationFile& presentation) {
    // Presentations hold file handles, so they are compared by what the writer makes of them. An
    // empty PresentationFile() put through here is also the yardstick for a read that failed.
    SB::FileHandle memory(new SB::MemoryFileAppenable(), "memory");
    PresentationFile::Write(memory, presentation);
    return std::string(memory.GetPointerConst(), memory.GetSize());
  }
  // Holds the pixel bytes only, not the dimensions, so tests that care about the shape check
  // GetSize as well.
  static std::string RasterBytes(const Raster& raster) {
    return std::string(reinterpret_cast<const char*>(raster.GetData()), raster.GetDataSize());
  }
  // Parses the file anew on each call, so it shows what was saved and not what a library holds in
  // memory. The stream operator throws on malformed JSON, which fails the test.
  Json::Value ReadIndex() const {
    Json::Value root;
    std::istringstream(VelmoraTest::ReadFileBytes(Index())) >> root;
    return root;
  }
  // Each entry reads "folder:file", in list order, so one at the top starts with the colon, as in
  // ":A.vlp".
  std::vector<std::string> Names(const PresentationLibrary& library) const {
    std::vector<std::string> names;
    for (const PresentationLibrary::PresentationEntry& entry : library.GetEntries())
      names.push_back(entry.parentPath.string() + ":" + entry.fileName);
    return names;
  }
  // The order is the library's own and is part of what the tests expect: a folder that a move
  // brings into being comes last.
  std::vector<std::string> Folders(const PresentationLibrary& library) const {
    std::vector<std::string> folders;
    for (const auto& folder : library.GetFolders()) folders.push_back(folder.string());
    return folders;
  }
};

TEST_F(PresentationLibraryTest, WithoutAnIndexItIsRebuiltFromThePresentationFolder) {
  {
    // With nothing to find, the reload still writes an index. Its list of presentations is null
    // because no entry was ever appended to the JSON value.
    PresentationLibrary library;
    library.ReloadLibrary();
    EXPECT_TRUE(library.GetEntries().empty());
    EXPECT_TRUE(library.GetFolders().empty());
    EXPECT_EQ(Compact(Index()), R"({"Presentations":null,"Version":"2.0"})");
  }
  // The empty index saved above has to go, or the second library would read that one instead of
  // scanning the folder.
  fs::remove(Index());
  WriteVlp(Folder() / "A.vlp");
  WriteVlp(Folder() / "B.vlp");
  PresentationLibrary library;
  library.ReloadLibrary();
  EXPECT_EQ(Names(library), (std::vector<std::string>{":A.vlp", ":B.vlp"}));
  // Paths come back relative to the program data folder and start with "presentation", the form
  // that RemoveFile, GetThumbnailImage and ExportPresentation are given in other tests. An unknown
  // name gives an empty path.
  EXPECT_EQ(library.GetPathFromFilename("B.vlp").string(), "presentation/B.vlp");
  EXPECT_TRUE(library.GetPathFromFilename("C.vlp").empty());
  EXPECT_TRUE(library.HasFile("A.vlp"));
  EXPECT_FALSE(library.HasFile("a.vlp"));
}

TEST_F(PresentationLibraryTest, AVersionOneIndexListsEverythingAtTheTop) {
  // The index carries a folder and a parent path although its version is 1.0, and names the same
  // file twice. The folder data must be ignored, both entries must survive, and the missing
  // thumbnail must turn into an empty string once the index is saved as 2.0.
  WriteLibrary(R"({"Version":"1.0","Folders":["Anatomy"],
    "Presentations":[{"FileName":"A.vlp","ParentPath":"Anatomy","Thumbnail":"x"},
                     {"FileName":"A.vlp"}]})",
               "presentationLibrary.json");
  PresentationLibrary library;
  library.ReloadLibrary();
  EXPECT_EQ(Names(library), (std::vector<std::string>{":A.vlp", ":A.vlp"}));
  EXPECT_TRUE(library.GetFolders().empty());
  ASSERT_TRUE(library.SaveLibrary());
  EXPECT_EQ(
      Compact(Index()),
      R"({"Folders":[],"Presentations":[{"FileName":"A.vlp","ParentPath":"","Thumbnail":"x"},)"
      R"({"FileName":"A.vlp","ParentPath":"","Thumbnail":""}],"Version":"2.0"})");
}

TEST_F(PresentationLibraryTest, DamagedIndexesWarnNamingTheFileAndSurviveTheNextChange) {
  // The cases fail at different depths: text that breaks off, a version that is not a number, a
  // list whose first element is no object, and nesting beyond the parser's limit.
  const std::string cases[] = {
      "{ \"Presentations\": [",
      R"({"Version":"x","Presentations":[{"FileName":"A.vlp"}]})",
      R"({"Version":"2.0","Presentations":["not an object",{"FileName":"B.vlp"}]})",
      // Nested deeper than the JSON reader takes: it throws instead of failing.
      "{\"Presentations\":" + std::string(5000, '[') + std::string(5000, ']') + "}",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    // Starting from an empty folder keeps the ".unreadable" copy of the previous case from
    // satisfying the check for this one.
    fs::remove_all(ProgramData());
    WriteLibrary(text, "presentationLibrary.json");
    VelmoraTest::RecordingSink log;
    PresentationLibrary library;
    library.ReloadLibrary();  // never throws
    EXPECT_TRUE(log.Contains("Failed to parse presentation library: " + Index().string()))
        << log.Text();
    // CreateFolder returns whether the folder was there already, so false means it was created. It
    // is also the change that writes a new index over the damaged one.
    ASSERT_TRUE(library.CreateFolder("New") == false);
    // By the time the new index stands, the damaged text must lie beside it byte for byte, so that
    // nothing in it is lost.
    EXPECT_EQ(VelmoraTest::ReadFileBytes(Index().string() + ".unreadable"), text);
    EXPECT_EQ(ReadIndex()["Folders"][0].asString(), "New");
  }
}

TEST_F(PresentationLibraryTest, FoldersFollowTheSeparatorRuleOnTheListsAndOnDisk) {
  PresentationLibrary library;
  library.ReloadLibrary();
  // The empty path stands for the top of the library, which exists from the start; creating it
  // therefore reports true, as for any folder already present.
  EXPECT_TRUE(library.HasFolder(""));
  EXPECT_TRUE(library.CreateFolder(""));
  // Bio and Biology share their first three letters, so code that compares plain prefixes instead
  // of whole path parts would mix them up in the removal below.
  for (const char* folder : {"Anatomy", "Anatomy/Heart", "Anatomy/Heart/Valves", "Bio", "Biology"})
    EXPECT_FALSE(library.CreateFolder(folder));
  EXPECT_TRUE(library.CreateFolder("Bio"));
  EXPECT_TRUE(fs::is_directory(Folder() / "Anatomy" / "Heart" / "Valves"));
  WriteVlp(Folder() / "Anatomy" / "Heart" / "Valves" / "V.vlp");
  WriteVlp(Folder() / "Biology" / "Cell.vlp");
  WriteVlp(Folder() / "Bio" / "B.vlp");
  // The braces hold file name, cached thumbnail and parent folder. SetEntries puts the list in
  // place directly, since files written by hand after the reload are not in it.
  library.SetEntries(
      {{"V.vlp", "", "Anatomy/Heart/Valves"}, {"Cell.vlp", "", "Biology"}, {"B.vlp", "", "Bio"}});
  ASSERT_TRUE(library.SaveLibrary());

  // Bio goes with its entry; Biology, which merely begins alike, stays.
  library.RemoveFolder("Bio");
  EXPECT_EQ(Folders(library), (std::vector<std::string>{"Anatomy", "Anatomy/Heart",
                                                        "Anatomy/Heart/Valves", "Biology"}));
  EXPECT_EQ(Names(library),
            (std::vector<std::string>{"Anatomy/Heart/Valves:V.vlp", "Biology:Cell.vlp"}));
  EXPECT_FALSE(fs::exists(Folder() / "Bio"));
  EXPECT_TRUE(fs::exists(Folder() / "Biology" / "Cell.vlp"));

  // A rename rewrites the lists and renames the directory too.
  library.RenameFolder("Anatomy/Heart", "Cardio");
  EXPECT_EQ(Folders(library), (std::vector<std::string>{"Anatomy", "Anatomy/Cardio",
                                                        "Anatomy/Cardio/Valves", "Biology"}));
  EXPECT_EQ(library.GetPathFromFilename("V.vlp").string(),
            "presentation/Anatomy/Cardio/Valves/V.vlp");
  EXPECT_TRUE(fs::exists(Folder() / "Anatomy" / "Cardio" / "Valves" / "V.vlp"));
  EXPECT_FALSE(fs::exists(Folder() / "Anatomy" / "Heart"));
  // Onto a folder that exists, or with a name that is a path: refused.
  const std::string before = VelmoraTest::ReadFileBytes(Index());
  // The "Cardio" slot is swapped for "Valves", so the first pass renames the folder to the name it
  // already has. The others try to climb out, to add a level and to leave the name empty. An index
  // that stays identical shows that no pass changed what is saved.
  for (const char* name : {"Cardio", "../Escape", "a/b", ""}) {
    library.RenameFolder("Anatomy/Cardio/Valves", name == std::string("Cardio") ? "Valves" : name);
    EXPECT_EQ(VelmoraTest::ReadFileBytes(Index()), before) << name;
  }
  // Taken is made on disk only and is in no list, so the refusal shows that the rename looks at
  // the directory too and does not merge into it.
  fs::create_directories(Folder() / "Anatomy" / "Taken");
  library.RenameFolder("Anatomy/Cardio", "Taken");
  EXPECT_EQ(VelmoraTest::ReadFileBytes(Index()), before);
  EXPECT_TRUE(fs::exists(Folder() / "Anatomy" / "Cardio" / "Valves" / "V.vlp"));

  // Moving a folder takes its tree and entries along.
  library.ChangeFolderLocation("Anatomy/Cardio", "Archive");
  EXPECT_EQ(Folders(library),
            (std::vector<std::string>{"Anatomy", "Archive/Cardio", "Archive/Cardio/Valves",
                                      "Biology", "Archive"}));
  EXPECT_TRUE(fs::exists(Folder() / "Archive" / "Cardio" / "Valves" / "V.vlp"));
  EXPECT_FALSE(fs::exists(Folder() / "Anatomy" / "Cardio"));
  EXPECT_EQ(library.GetPathFromFilename("V.vlp").string(),
            "presentation/Archive/Cardio/Valves/V.vlp");

  // Removing a folder drops its sub-folders, entries and tree.
  library.RemoveFolder("Archive");
  EXPECT_EQ(Folders(library), (std::vector<std::string>{"Anatomy", "Biology"}));
  EXPECT_EQ(Names(library), (std::vector<std::string>{"Biology:Cell.vlp"}));
  EXPECT_FALSE(fs::exists(Folder() / "Archive"));
  // A second library reads the index from disk. No SaveLibrary call follows the folder operations,
  // so equal lists prove that those operations saved their results themselves.
  PresentationLibrary reread;
  reread.ReloadLibrary();
  EXPECT_EQ(Folders(reread), Folders(library));
}

TEST_F(PresentationLibraryTest, AFileMovesOnlyAfterAVerifiedCopy) {
  PresentationLibrary library;
  library.ReloadLibrary();
  WriteVlp(Folder() / "Talk.vlp");
  library.SetEntries({{"Talk.vlp", "", ""}});
  ASSERT_TRUE(library.SaveLibrary());
  const std::string bytes = VelmoraTest::ReadFileBytes(Folder() / "Talk.vlp");
  // Into the folder it is in: nothing happens, nothing is saved.
  const auto written = fs::last_write_time(Index());
  library.ChangeFileLocation("Talk.vlp", "");
  EXPECT_EQ(fs::last_write_time(Index()), written);
  // A copy that cannot be made: the file stays where it was, listed there.
  fs::create_directories(Folder() / "Blocked" / "Talk.vlp");
  library.ChangeFileLocation("Talk.vlp", "Blocked");
  EXPECT_EQ(VelmoraTest::ReadFileBytes(Folder() / "Talk.vlp"), bytes);
  EXPECT_EQ(library.GetPathFromFilename("Talk.vlp").string(), "presentation/Talk.vlp");
  // A real move.
  library.ChangeFileLocation("Talk.vlp", "Lectures");
  EXPECT_FALSE(fs::exists(Folder() / "Talk.vlp"));
  EXPECT_EQ(VelmoraTest::ReadFileBytes(Folder() / "Lectures" / "Talk.vlp"), bytes);
  EXPECT_EQ(ReadIndex()["Presentations"][0]["ParentPath"].asString(), "Lectures");
}

TEST_F(PresentationLibraryTest, RemoveFileDeletesOnlyInsideThePresentationFolder) {
  PresentationLibrary library;
  library.ReloadLibrary();
  WriteVlp(Folder() / "Old.vlp");
  WriteVlp(Folder() / "Unlisted.vlp");
  library.SetEntries({{"Old.vlp", "", ""}});
  // This file lies one level above the presentation folder, within reach of a path with ".." in
  // it.
  VelmoraTest::WriteFileBytes(ProgramData() / "keep.txt", "keep");
  // The refused paths are one that climbs out, an absolute path to the same file, one far outside,
  // the empty path, and the presentation folder itself, whose removal would take every
  // presentation with it.
  const std::vector<std::string> refused = {"presentation/../keep.txt",
                                            (ProgramData() / "keep.txt").string(), "/etc/hostname",
                                            "", "presentation"};
  for (const std::string& path : refused) {
    VelmoraTest::RecordingSink log;
    library.RemoveFile(path);
    EXPECT_TRUE(log.Contains("Cannot remove the presentation")) << path;
  }
  EXPECT_EQ(VelmoraTest::ReadFileBytes(ProgramData() / "keep.txt"), "keep");
  EXPECT_TRUE(fs::exists(Folder()));
  // For a listed file both the file and its entry go. The unlisted one below shows that the
  // location decides and an entry is not required.
  library.RemoveFile(library.GetPathFromFilename("Old.vlp"));
  EXPECT_FALSE(fs::exists(Folder() / "Old.vlp"));
  EXPECT_TRUE(library.GetEntries().empty());
  library.RemoveFile("presentation/Unlisted.vlp");
  EXPECT_FALSE(fs::exists(Folder() / "Unlisted.vlp"));
}

TEST_F(PresentationLibraryTest, FileFormatsByExtension) {
  // Extensions match whatever their case, so "B.JpG" is a JPEG, but only the listed spellings
  // count: "jpeg" and "tiff" are unknown, and so is a name without an extension.
  const struct {
    const char* file;
    PresentationFile::SupplementaryFileFormat format;
  } cases[] = {{"a.png", PresentationFile::PNG},      {"B.JpG", PresentationFile::JPEG},
               {"c.vlc", PresentationFile::VLC},      {"d.MP4", PresentationFile::MP4},
               {"x/e.pdf", PresentationFile::PDF},    {"e.jpeg", PresentationFile::Unknown},
               {"f.tiff", PresentationFile::Unknown}, {"g", PresentationFile::Unknown}};
  for (const auto& c : cases)
    EXPECT_EQ(PresentationLibrary::GetFileFormat(c.file), c.format) << c.file;
}

TEST_F(PresentationLibraryTest, ScramblingSetsBitsFifteenAndFourteenAndScramblesCheckAndBody) {
  PresentationLibrary library;
  library.ReloadLibrary();
  // The odd body length matters: with the eight bytes of the key check, 1009 bytes are scrambled,
  // which is no multiple of a block or word size, so the tail is covered as well.
  WriteVlp(Folder() / "Secret.vlp", 5, 1001);
  library.SetEntries({{"Secret.vlp", "", ""}});
  const std::string plain = VelmoraTest::ReadFileBytes(Folder() / "Secret.vlp");
  {
    VelmoraTest::RecordingSink log;
    // No key has been set so far. A missing key and a missing file are told apart by their
    // messages, and both return false.
    EXPECT_FALSE(library.EncryptPresentationFile("Secret.vlp"));
    EXPECT_TRUE(log.Contains("Cannot scramble presentation; no scrambling key available."));
    EXPECT_FALSE(library.EncryptPresentationFile("Missing.vlp"));
    EXPECT_TRUE(log.Contains("Could not find VLP with name Missing.vlp in library."));
  }
  library.SetEncryptionKey("a key of the host");
  ASSERT_TRUE(library.EncryptPresentationFile("Secret.vlp"));
  const std::string encrypted = VelmoraTest::ReadFileBytes(Folder() / "Secret.vlp");
  ASSERT_EQ(encrypted.size(), plain.size() + 8) << "the key check comes in";
  // Same title and version with an empty body, so this is the exact length of the header in
  // Secret.vlp.
  const size_t headerLength = VlpBytes(5, "Secret", 0).size();
  // The header differs only in bits 15 and 14 of its first word.
  EXPECT_EQ(static_cast<uint8_t>(encrypted[1]), static_cast<uint8_t>(plain[1]) | 0xC0);
  EXPECT_EQ(encrypted[0], plain[0]);
  EXPECT_EQ(encrypted.substr(2, headerLength - 2), plain.substr(2, headerLength - 2));
  // Unscrambled with the key's keystream: the check text, then the plain body.
  std::string body = encrypted.substr(headerLength);
  EXPECT_NE(body.substr(8), plain.substr(headerLength));
  // Applying the keystream a second time with the same key undoes it. It starts at the first byte
  // after the header and runs over the check text and the body as one stretch.
  ScrambleWithKey(body.data(), body.size(), "a key of the host");
  EXPECT_EQ(body.substr(0, 8), "VLPKEY01");
  EXPECT_EQ(body.substr(8), plain.substr(headerLength));
  // Twice: refused, the file unchanged.
  VelmoraTest::RecordingSink log;
  EXPECT_FALSE(library.EncryptPresentationFile("Secret.vlp"));
  EXPECT_TRUE(log.Contains("Presentation Secret.vlp is already scrambled."));
  // The key must not end up in the log, whatever the message is about.
  EXPECT_FALSE(log.Contains("a key of the host"));
  EXPECT_EQ(VelmoraTest::ReadFileBytes(Folder() / "Secret.vlp"), encrypted);
  // By path: the same transformation, no messages.
  WriteVlp(tmp / "Outside.vlp", 5, 77);
  // Works on a file the library does not list, with the key set above. The second call finds the
  // file scrambled already, and five bytes cannot hold a header; both give false.
  EXPECT_TRUE(library.EncryptPresentationFileByPath((tmp / "Outside.vlp").string()));
  EXPECT_FALSE(library.EncryptPresentationFileByPath((tmp / "Outside.vlp").string()));
  VelmoraTest::WriteFileBytes(tmp / "Short.vlp", "short");
  EXPECT_FALSE(library.EncryptPresentationFileByPath((tmp / "Short.vlp").string()));
}

TEST_F(PresentationLibraryTest, OldFormatsAreFoundByTheirRawVersion) {
  PresentationLibrary library;
  library.ReloadLibrary();
  EXPECT_FALSE(library.DoOldFormatPresentationsExist());
  // The first word of this file is zero, which would pass for a very old version. It is too short
  // to be a presentation, though, and must not count as one.
  VelmoraTest::WriteFileBytes(Folder() / "Tiny.vlp", std::string(21, '\0'));
  WriteVlp(Folder() / "New.vlp", 5);
  // Flag bits stay in the comparison: 4 | 0x8000 is 0x8004, or 32772, far above the current
  // version, so a scrambled file of version 4 is not reported. The plain version 4 below is.
  WriteVlp(Folder() / "Sealed.vlp", 4 | 0x8000);
  library.SetEntries({{"Tiny.vlp", "", ""}, {"New.vlp", "", ""}, {"Sealed.vlp", "", ""}});
  EXPECT_FALSE(library.DoOldFormatPresentationsExist());
  WriteVlp(Folder() / "Old.vlp", 4);
  library.SetEntries({{"Tiny.vlp", "", ""}, {"Old.vlp", "", ""}});
  EXPECT_TRUE(library.DoOldFormatPresentationsExist());
}

TEST_F(PresentationLibraryTest, CachedThumbnailsDecodeBottomUp) {
  // A 16 x 16 PNG made by PIL: red rises with the row from the top.
  const VelmoraTest::CommandResult png = VelmoraTest::RunCommand(
      "/usr/bin/python3 -c \"import base64, io; from PIL import Image; "
      "i = Image.new('RGB', (16, 16)); "
      "[i.putpixel((x, y), (y * 16, x * 16, 7)) for x in range(16) for y in range(16)]; "
      "b = io.BytesIO(); i.save(b, 'PNG'); print(base64.b64encode(b.getvalue()).decode())\"");
  ASSERT_EQ(png.status, 0);
  // Python's print ends the text with a newline, which is no part of the base64 and comes off
  // before the text is used as a cached thumbnail.
  std::string text = png.output;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  PresentationLibrary library;
  // None of these files exists and no index is loaded, so a picture can only come from the cached
  // text. That is why bad base64 and an unlisted name both end in an invalid raster.
  library.SetEntries({{"T.vlp", text, "Talks"}, {"Bad.vlp", "not base64!", ""}});
  const Raster raster = library.GetThumbnailImage(library.GetPathFromFilename("T.vlp"));
  ASSERT_TRUE(raster.Valid());
  EXPECT_EQ(raster.GetSize(), glm::ivec3(16, 16, 1));
  const uint8_t* data = raster.GetData();
  // Red is y * 16, so the image's last row, y = 15, gives 240. Finding it at offset 0 shows that
  // the rows were turned over.
  EXPECT_EQ(data[0], 15 * 16);      // raster row 0 is the image's last row
  EXPECT_EQ(data[15 * 16 * 3], 0);  // and its last row the image's first
  // One row is 16 * 3 = 48 bytes, so this is row 15, column 15, green: offset 720 + 45 + 1 = 766.
  // Green is x * 16, hence 240, which shows that columns are not mirrored.
  EXPECT_EQ(data[15 * 16 * 3 + 15 * 3 + 1], 15 * 16);
  EXPECT_FALSE(library.GetThumbnailImage("presentation/Bad.vlp").Valid());
  EXPECT_FALSE(library.GetThumbnailImage("presentation/None.vlp").Valid());
}

TEST_F(PresentationLibraryTest, ImportsAddOnceAndAFailedCopyRegistersNothing) {
  PresentationLibrary library;
  library.ReloadLibrary();
  WriteVlp(tmp / "in" / "X.vlp");
  // The result is a message text even for success, so callers and tests compare the strings.
  EXPECT_EQ(library.ImportPresentation((tmp / "in" / "X.vlp").string()),
            "Presentation was successfully added.");
  EXPECT_EQ(library.ImportPresentation((tmp / "in" / "X.vlp").string()),
            "Presentation already exists.");
  EXPECT_EQ(VelmoraTest::ReadFileBytes(Folder() / "X.vlp"),
            VelmoraTest::ReadFileBytes(tmp / "in" / "X.vlp"));
  // Unlike GetFileFormat, the import minds the case of the extension: ".VLP" is turned away.
  WriteVlp(tmp / "in" / "Y.VLP");
  EXPECT_EQ(library.ImportPresentation((tmp / "in" / "Y.VLP").string()),
            "File type is not a presentation");
  // Only the success text is ruled out, since the wording for a missing source is left open.
  EXPECT_NE(library.ImportPresentation((tmp / "in" / "Missing.vlp").string()),
            "Presentation was successfully added.");
  // ImportFile gives no result to check here, so the entries and the saved index below have to
  // show that the failed copy left nothing behind.
  library.ImportFile((tmp / "in" / "Missing.vlp").string());
  EXPECT_EQ(Names(library), std::vector<std::string>{":X.vlp"});
  EXPECT_EQ(ReadIndex()["Presentations"].size(), 1u);
  // Exported as stored.
  EXPECT_TRUE(library.ExportPresentation("presentation/X.vlp", (tmp / "out.vlp").string()));
  EXPECT_EQ(VelmoraTest::ReadFileBytes(tmp / "out.vlp"),
            VelmoraTest::ReadFileBytes(Folder() / "X.vlp"));
}

TEST_F(PresentationLibraryTest, ABundleFilesItsProjectsIntoTheGivenVolumeLibrary) {
  VolumeLibrary volumes;
  // The project in the bundle is filed through this library, so it is loaded and handed over
  // before any import.
  ASSERT_TRUE(volumes.ReloadLibrary());
  PresentationLibrary library;
  library.SetVolumeLibrary(&volumes);
  library.ReloadLibrary();
  WriteVlp(tmp / "src" / "Known.vlp");
  WriteVlp(tmp / "src" / "Fresh.vlp");
  // Known is imported ahead of the bundle, which then holds one presentation the library has and
  // one it lacks.
  ASSERT_EQ(library.ImportPresentation((tmp / "src" / "Known.vlp").string()),
            "Presentation was successfully added.");
  WriteClosed("Brain", StorageTest::SmallLayout(8, 1, 1));
  const fs::path bundle = tmp / "Course.zip";
  const std::string tool =
      "/usr/bin/python3 '" +
      (VelmoraTest::SourceDir() / "tests" / "DataLibraries" / "zip_tool.py").string() + "' ";
  // Each argument pairs a name inside the archive with the file to pack under it. Both files of
  // the project go in next to the presentations.
  const VelmoraTest::CommandResult made = VelmoraTest::RunCommand(
      tool + "make '" + bundle.string() + "' Fresh.vlp='" + (tmp / "src" / "Fresh.vlp").string() +
      "' Known.vlp='" + (tmp / "src" / "Known.vlp").string() + "' Brain.vlg='" +
      (ProjectsDir() / "Brain" / "Brain.vlg").string() + "' Brain.vlm='" +
      (ProjectsDir() / "Brain" / "Brain.vlm").string() + "' 2>&1");
  ASSERT_EQ(made.status, 0) << made.output;
  // There is one message for the whole bundle, and the known presentation determines it here.
  // Fresh.vlp and the project must be added all the same.
  EXPECT_EQ(library.ImportPresentation(bundle.string()), "Presentation already exists.");
  EXPECT_TRUE(library.HasFile("Fresh.vlp"));
  // The bundle is unpacked into a folder beside it that bears its name, Course for Course.zip. The
  // entry must point there and not at the project directory the files were packed from.
  EXPECT_EQ(volumes.GetEntry("Brain").path, (tmp / "Course" / "Brain.vlg").string());
  // A new volume library reads its data from disk, so this shows that the import saved the entry.
  VolumeLibrary restarted;
  ASSERT_TRUE(restarted.ReloadLibrary());
  EXPECT_EQ(restarted.GetEntry("Brain").path, (tmp / "Course" / "Brain.vlg").string());

  // A hostile bundle writes nothing and adds nothing.
  const fs::path hostile = tmp / "Evil.zip";
  ASSERT_EQ(VelmoraTest::RunCommand(tool + "hostile '" + hostile.string() + "' parent").status, 0);
  EXPECT_EQ(library.ImportPresentation(hostile.string()),
            "The presentation bundle could not be unpacked.");
  // Neither the bundle's own folder nor the entry one level above it may appear, so the refusal
  // has to come before any file is written.
  EXPECT_FALSE(fs::exists(tmp / "Evil"));
  EXPECT_FALSE(fs::exists(tmp / "x"));
}

TEST_F(PresentationLibraryTest, CreatedPresentationsAreListedAndReadBackWhole) {
  PresentationLibrary library;
  library.ReloadLibrary();
  const PresentationFile sample = Sample("Course");
  // Neither tags nor a thumbnail are given, and the creation date comes from the clock, so these
  // differ from the sample and are evened out before the comparison below.
  const boost::filesystem::path path =
      library.CreatePresentationFile("Course", "Author", "About Course", 4321, sample.projects,
                                     sample.files, sample.presentationOrder, sample.narrations, {});
  EXPECT_EQ(path.string(), "presentation/Course.vlp");
  ASSERT_TRUE(fs::is_regular_file(Folder() / "Course.vlp"));
  EXPECT_EQ(Names(library), std::vector<std::string>{":Course.vlp"});
  EXPECT_EQ(ReadIndex()["Presentations"][0]["FileName"].asString(), "Course.vlp");

  const PresentationFile read = library.GetPresentationFile("Course.vlp");
  EXPECT_EQ(read.header.formatVersion, 5);
  EXPECT_EQ(read.header.minBuildNumber, 4321u);
  EXPECT_EQ(read.header.author, "Author");
  EXPECT_TRUE(std::regex_match(read.header.creationDateString,
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
      << read.header.creationDateString;
  // Apart from what creation sets, it is what was given.
  PresentationFile expected = sample;
  expected.tags.clear();
  expected.preview = SB::FileHandle(new SB::MemoryFileAppenable(), "preview");
  // The date cannot be known beforehand, so it is taken over after its form has been checked. All
  // other bytes must match exactly.
  expected.header.creationDateString = read.header.creationDateString;
  EXPECT_EQ(Serialised(read), Serialised(expected));

  // The same title again: the file is replaced, a second entry is listed.
  library.CreatePresentationFile("Course", "Other", "", 1, {}, {}, {}, {}, {});
  EXPECT_EQ(Names(library), (std::vector<std::string>{":Course.vlp", ":Course.vlp"}));
  EXPECT_EQ(library.GetPresentationFile("Course.vlp").header.author, "Other");

  // Titles that cannot name a file are refused before anything is written.
  for (const char* title : {"", "..", "a/b", "a\\b"}) {
    VelmoraTest::RecordingSink log;
    EXPECT_TRUE(library.CreatePresentationFile(title, "", "", 1, {}, {}, {}, {}, {}).empty())
        << title;
    EXPECT_TRUE(log.Contains("Cannot create the presentation")) << log.Text();
  }
  EXPECT_EQ(library.GetEntries().size(), 2u);
  EXPECT_EQ(Listing(Folder()), std::vector<std::string>{"Course.vlp"});
  EXPECT_EQ(Serialised(library.GetPresentationFile("Missing.vlp")), Serialised(PresentationFile()));
}

TEST_F(PresentationLibraryTest, ScrambledPresentationsReadBackTheSameApartFromBitFifteen) {
  PresentationFileWriter().WriteFile(Sample("Secret"));
  PresentationLibrary library;
  library.ReloadLibrary();
  ASSERT_TRUE(library.HasFile("Secret.vlp"));
  // The reload above built its index from the folder. Entries with an empty thumbnail make sure
  // that the picture checked later is read from the scrambled file and not from a cache.
  library.SetEntries({{"Secret.vlp", "", ""}});  // no cached picture
  const PresentationFile plain = library.GetPresentationFile("Secret.vlp");
  const std::string plainBytes = VelmoraTest::ReadFileBytes(Folder() / "Secret.vlp");
  // Reading and writing a plain file must give the same bytes to begin with; the later comparisons
  // through Serialised mean nothing without this.
  ASSERT_EQ(Serialised(plain), plainBytes);
  const std::string key = "a key of the host";
  library.SetEncryptionKey(key);
  ASSERT_TRUE(library.EncryptPresentationFile("Secret.vlp"));
  const std::string encrypted = VelmoraTest::ReadFileBytes(Folder() / "Secret.vlp");
  ASSERT_EQ(encrypted.size(), plainBytes.size() + 8);

  PresentationFile read = library.GetPresentationFile("Secret.vlp");
  EXPECT_TRUE(read.header.IsEncrypted());
  // Reading removes the key check and its bit but leaves the encrypted bit set. Clearing that one
  // bit must therefore be enough to get the plain bytes back.
  read.header.SetEncrypted(false);
  EXPECT_EQ(Serialised(read), plainBytes);
  // The preview of the file, deciphered, when no picture is cached.
  const Raster thumbnail = library.GetThumbnailImage("presentation/Secret.vlp");
  ASSERT_TRUE(thumbnail.Valid());
  EXPECT_EQ(thumbnail.GetSize(), glm::ivec3(16, 16, 1));
  EXPECT_EQ(RasterBytes(thumbnail), RasterBytes(Picture(16, 16, 3)));

  // Stored back under the bit, the body is enciphered again: the same bytes.
  read.header.SetEncrypted(true);
  // Equal bytes mean that the key check is put in again and that the keystream depends on nothing
  // that changes between two writes.
  ASSERT_TRUE(library.UpdatePresentationFile(read));
  EXPECT_EQ(VelmoraTest::ReadFileBytes(Folder() / "Secret.vlp"), encrypted);

  // Another key fails the key check; no key refuses. Either way the result
  // is empty and the file unchanged.
  const struct {
    // The empty key counts as no key. It comes last on purpose: the loop leaves the library
    // without a key, and the update after it expects the message for that state.
    std::string key, message;
  } refusals[] = {
      {"another key", "Cannot open scrambled presentation Secret.vlp: the key does not match."},
      {"", "Cannot open scrambled presentation Secret.vlp without key."},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.key);
    library.SetEncryptionKey(refusal.key);
    VelmoraTest::RecordingSink log;
    EXPECT_EQ(Serialised(library.GetPresentationFile("Secret.vlp")),
              Serialised(PresentationFile()));
    EXPECT_TRUE(log.Contains(refusal.message)) << log.Text();
    // This looks for the right key, the one the file was scrambled with, which the library held
    // before.
    EXPECT_FALSE(log.Contains(key));
    EXPECT_FALSE(library.GetThumbnailImage("presentation/Secret.vlp").Valid());
    EXPECT_EQ(VelmoraTest::ReadFileBytes(Folder() / "Secret.vlp"), encrypted);
  }
  VelmoraTest::RecordingSink log;
  EXPECT_FALSE(library.UpdatePresentationFile(read));
  EXPECT_TRUE(log.Contains("Cannot update scrambled presentation Secret.vlp without key."));
  EXPECT_FALSE(library.SetThumbnailImage("presentation/Secret.vlp", Picture(4, 4, 1)));
  EXPECT_TRUE(log.Contains("Cannot change thumbnail of scrambled presentation.")) << log.Text();
  EXPECT_EQ(VelmoraTest::ReadFileBytes(Folder() / "Secret.vlp"), encrypted);
}

TEST_F(PresentationLibraryTest, TruncatedPresentationsReadAsEmptyAtEveryLength) {
  const std::string whole = Serialised(Sample("Cut"));
  PresentationLibrary library;
  // The entry is set by hand, so the test needs neither an index nor a reload. Its empty thumbnail
  // leaves only the file to read from.
  library.SetEntries({{"Cut.vlp", "", ""}});
  fs::create_directories(Folder());
  // Each length from 0 to 200 is tried, then every 97th: 297, 394 and so on. The dense part covers
  // cuts inside the small fields at the start; the odd step keeps later cuts from falling on the
  // same alignment each time. The full length is left out.
  for (size_t length = 0; length < whole.size(); length += length < 200 ? 1 : 97) {
    SCOPED_TRACE(length);
    VelmoraTest::WriteFileBytes(Folder() / "Cut.vlp", whole.substr(0, length));
    VelmoraTest::RecordingSink log;
    EXPECT_EQ(Serialised(library.GetPresentationFile("Cut.vlp")), Serialised(PresentationFile()));
    EXPECT_TRUE(
        log.Contains("Failed to open the presentation \"Cut.vlp\" because its file is "
                     "corrupt: "))
        << log.Text();
    // Changing the thumbnail has to read the file first, so a cut file is refused, and its bytes
    // must stay as they are.
    EXPECT_FALSE(library.SetThumbnailImage("presentation/Cut.vlp", Picture(4, 4, 1)));
    EXPECT_EQ(VelmoraTest::ReadFileBytes(Folder() / "Cut.vlp"), whole.substr(0, length));
  }
  // The uncut file reads back whole, so the failures above are due to the cut and not to the
  // sample.
  VelmoraTest::WriteFileBytes(Folder() / "Cut.vlp", whole);
  EXPECT_EQ(Serialised(library.GetPresentationFile("Cut.vlp")), whole);
}

TEST_F(PresentationLibraryTest, ThumbnailsAreCachedFromTheFileAndTheCacheWins) {
  PresentationFileWriter().WriteFile(Sample("Course"));
  PresentationLibrary library;
  library.ReloadLibrary();  // rebuilt: the picture comes from the file
  const std::string text = ReadIndex()["Presentations"][0]["Thumbnail"].asString();
  ASSERT_FALSE(text.empty());
  // The script contains double quotes only, because it is passed to the shell in single quotes.
  // The base64 text goes in through a file on standard input.
  const std::string check =
      "import base64, io, sys; from PIL import Image; "
      "i = Image.open(io.BytesIO(base64.b64decode(sys.stdin.read()))); "
      "print(i.format, i.size[0], i.size[1], i.mode)";
  VelmoraTest::WriteFileBytes(tmp / "thumbnail.txt", text);
  const VelmoraTest::CommandResult decoded = VelmoraTest::RunCommand(
      "/usr/bin/python3 -c '" + check + "' < '" + (tmp / "thumbnail.txt").string() + "' 2>&1");
  EXPECT_EQ(decoded.output, "PNG 16 16 RGB\n");
  // The cached picture is the file's preview, rows the same way up.
  const Raster cached = library.GetThumbnailImage("presentation/Course.vlp");
  // PNG keeps pixels exactly, so the bytes must match the original picture, row order included.
  EXPECT_EQ(RasterBytes(cached), RasterBytes(Picture(16, 16, 3)));

  // A new preview goes into the file; the body around it stays; the cache
  // keeps answering until it is gone.
  const std::string before = VelmoraTest::ReadFileBytes(Folder() / "Course.vlp");
  // The new picture differs in size and seed from the old one, so each check below can tell which
  // of the two it got.
  ASSERT_TRUE(library.SetThumbnailImage("presentation/Course.vlp", Picture(8, 4, 9)));
  EXPECT_EQ(RasterBytes(library.GetThumbnailImage("presentation/Course.vlp")),
            RasterBytes(Picture(16, 16, 3)));
  PresentationFile changed = library.GetPresentationFile("Course.vlp");
  PresentationFile original = Sample("Course");
  // With the old preview put back, the presentation must serialise to the bytes from before the
  // change, which proves that nothing but the preview was altered.
  changed.preview = original.preview;
  EXPECT_EQ(Serialised(changed), before);
  // Replacing the entry drops the cached picture, so the next call has to read the preview from
  // the file.
  library.SetEntries({{"Course.vlp", "", ""}});
  const Raster fromFile = library.GetThumbnailImage("presentation/Course.vlp");
  EXPECT_EQ(fromFile.GetSize(), glm::ivec3(8, 4, 1));
  EXPECT_EQ(RasterBytes(fromFile), RasterBytes(Picture(8, 4, 9)));
  // A cache that does not decode gives way to the file.
  library.SetEntries({{"Course.vlp", "bm90IGEgcGljdHVyZQ==", ""}});
  EXPECT_EQ(library.GetThumbnailImage("presentation/Course.vlp").GetSize(), glm::ivec3(8, 4, 1));
  // Outside the presentation folder nothing is read or written.
  EXPECT_FALSE(
      library.SetThumbnailImage("presentation/../presentationLibrary.json", Picture(4, 4, 1)));

  // An imported presentation is listed with its picture.
  PresentationFileWriter().WriteFileWorkingDir(Sample("Other"), (tmp / "Other.vlp").string());
  EXPECT_EQ(library.ImportPresentation((tmp / "Other.vlp").string()),
            "Presentation was successfully added.");
  // Both samples carry the same preview, so the cached text made on import must equal the one made
  // when the index was rebuilt.
  EXPECT_EQ(library.GetEntries().back().thumbnailString, text);
}

}  // namespace
