// The narration library over a program-data folder of its own: the index
// file made from a first tree, narrations written by the engine's writer,
// format versions, folders, refusals of paths that leave the folder, and an
// index that does not parse.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/CSharpCallback.h"
#include "DataLibraries/NarrationLibrary.h"
#include "IndexedLibraryTestSupport.h"
#include "Narration/NarrationFileWriter.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"

namespace {

namespace fs = std::filesystem;
using LibraryTest::Boost;

// An in-memory file holding the given bytes, rewound after the write so that a reader starts at
// the first byte and not at the end.
SB::FileHandle NarrationMemory(const std::string& bytes) {
  SB::FileHandle file(new SB::MemoryFileAppenable(), "memory");
  file.Write(bytes.data(), bytes.size());
  file.Seek(0);
  return file;
}

// Counts the plain calls and keeps the string arguments in order of arrival; the other callbacks
// do nothing.
struct RecordingCallback : CSharpCallback {
  std::vector<std::string> texts;
  int calls = 0;
  void PerformVoidCallback() override { ++calls; }
  void PerformVoidCallbackStringArg(const std::string& text) override { texts.push_back(text); }
  void PerformVoidCallbackIntArg(int) override {}
  void PerformVoidCallbackFloatArg(float) override {}
  void CancelCallback() override {}
};

class NarrationLibraryTest : public LibraryTest::IndexedLibraryFixture {
 protected:
  // The name goes in as the one wanted and comes back as the one taken, so callers pass a variable
  // and check it afterwards. The default build number is looked for in the file's bytes later.
  std::string Create(NarrationLibrary& library, std::string& name, int build = 4711) {
    return library.CreateNarrationFile(build, name, NarrationMemory("recording"), 3, {"brain.vlp"},
                                       {"slide.png"}, NarrationMemory("preview"),
                                       NarrationMemory("RIFF....WAVE"), {}, {});
  }
  // A narration of the given header version written by the engine's
  // writer under a library path.
  void WriteVersion(const std::string& path, uint16_t version) {
    NarrationFile file;
    file.header.formatVersion = version;
    file.narration.recording = NarrationMemory("recording");
    // The writer gets the library path as it stands, while the folder has to be made at its full
    // place on disk.
    fs::create_directories((ProgramData() / path).parent_path());
    NarrationFileWriter::WriteFile(file, path);
  }
  // The first bytes of a program-data file as plain hex digits, two for each byte.
  std::string Xxd(const std::string& path, int bytes) {
    VelmoraTest::CommandResult result = VelmoraTest::RunCommand(
        "xxd -p -l " + std::to_string(bytes) + " '" + (ProgramData() / path).string() + "'");
    EXPECT_EQ(result.status, 0);
    while (!result.output.empty() && result.output.back() == '\n') result.output.pop_back();
    return result.output;
  }
};

TEST_F(NarrationLibraryTest, FirstStartIndexesTheTreeByPathWithNumbersPerFolder) {
  Touch("narration/b.vln");
  Touch("narration/a.vln");
  Touch("narration/sub/c.vla");
  NarrationLibrary library;
  // There is no index file yet, so this reload makes one from what lies on disk.
  library.ReloadLibrary();
  EXPECT_EQ(Jq("map(.path)", "narrationLibrary.json"),
            R"(["narration/a.vln","narration/b.vln","narration/sub","narration/sub/c.vla"])");
  // Folders are numbered among the files beside them: a, b and sub take 0, 1 and 2, and c starts
  // again at 0 inside sub.
  EXPECT_EQ(Jq("map(.index)", "narrationLibrary.json"), "[0,1,2,0]");
  EXPECT_EQ(library.GetFiles(),
            (PathList{"narration/a.vln", "narration/b.vln", "narration/sub/c.vla"}));
  EXPECT_EQ(library.GetFolders(), PathList{"narration/sub"});
  EXPECT_EQ(library.GetFileNames(), (std::vector<std::string>{"a", "b", "c"}));
  // A look-up by name needs the extension, although GetFileNames() gives the names without it.
  EXPECT_EQ(library.GetPathFromFilename("c.vla"), "narration/sub/c.vla");
  EXPECT_TRUE(library.GetPathFromFilename("c").empty());

  // The lists are what the index names, not what the disk holds.
  Touch("narration/later.vln");
  library.ReloadLibrary();
  // The index file exists by now, so the reload reads it and does not scan the tree again.
  EXPECT_FALSE(library.HasFile("later.vln"));
}

TEST_F(NarrationLibraryTest, AnEmptyTreeSavesNullAndAnEmptyIndexReadsEmpty) {
  {
    NarrationLibrary library;
    library.ReloadLibrary();
    EXPECT_EQ(VelmoraTest::ReadFileBytes(ProgramData() / "narrationLibrary.json"), "null\n");
    EXPECT_TRUE(library.GetFiles().empty());
  }
  for (const char* text : {"{}", "null", "[]"}) {
    WriteLibrary(text, "narrationLibrary.json");
    // A new library for each text, so an empty result cannot be left over from the round before.
    NarrationLibrary library;
    library.ReloadLibrary();
    EXPECT_TRUE(library.GetFiles().empty()) << text;
    EXPECT_TRUE(library.GetFolders().empty()) << text;
  }
  // Kinds by extension, in any case; everything else is a folder entry.
  WriteLibrary(R"([{"index":0,"path":"narration/a.Vln"},{"index":1,"path":"narration/b.vla"},
                   {"index":2,"path":"narration/notes.txt"},{"index":3,"path":"narration/Anatomy"}])",
               "narrationLibrary.json");
  NarrationLibrary library;
  library.ReloadLibrary();
  EXPECT_EQ(library.GetFiles(), (PathList{"narration/a.Vln", "narration/b.vla"}));
  EXPECT_EQ(library.GetFolders(), (PathList{"narration/notes.txt", "narration/Anatomy"}));
  // An unknown path also gives 0, the number of a first entry, so 0 does not prove that a path is
  // listed.
  EXPECT_EQ(library.GetIndexByPath("narration/absent.vln"), 0);
}

TEST_F(NarrationLibraryTest, CreatedNarrationsGetUniqueNamesAndTheFrontPosition) {
  Touch("narration/older.vln");
  Touch("narration/sub/Lesson.vln");  // a name in a sub-folder collides too
  Touch("narration/lesson.vln");      // another case does not
  NarrationLibrary library;
  library.ReloadLibrary();
  RecordingCallback callback;
  library.SetNarrationStrSavedCallback(&callback);
  std::string first = "Lesson";
  // "Lesson" is taken by the file in sub, so the count starts at 2. The second request finds
  // Lesson and Lesson2 taken and gets Lesson3.
  EXPECT_EQ(Create(library, first), "narration/Lesson2.vln");
  EXPECT_EQ(first, "Lesson2");
  std::string second = "Lesson";
  EXPECT_EQ(Create(library, second), "narration/Lesson3.vln");
  EXPECT_EQ(second, "Lesson3");
  EXPECT_EQ(callback.texts,
            (std::vector<std::string>{"narration/Lesson2.vln", "narration/Lesson3.vln"}));
  // Each new one takes position 0; the others move one back.
  library.ReloadLibrary();
  EXPECT_EQ(library.GetIndexByPath("narration/Lesson3.vln"), 0);
  // Lesson2 had position 0 until Lesson3 was put in front of it.
  EXPECT_EQ(library.GetIndexByPath("narration/Lesson2.vln"), 1);
  // Saving must not enter the new file twice; the list in memory is checked for the same below.
  EXPECT_EQ(Jq("map(select(.path == \"narration/Lesson3.vln\")) | length", "narrationLibrary.json"),
            "1");
  const PathList files = library.GetFiles();
  EXPECT_EQ(std::count(files.begin(), files.end(), "narration/Lesson2.vln"), 1);
  // Format 5 and the build number, little-endian.
  EXPECT_EQ(Xxd("narration/Lesson2.vln", 6), "050067120000");
  EXPECT_EQ(library.GetNarrationFormatVersion("narration/Lesson2.vln"), 5);

  // In a fresh tree the plain name is free.
  std::string plain = "Talk";
  EXPECT_EQ(Create(library, plain), "narration/Talk.vln");
  // A name that would leave the folder is refused by a throw naming it.
  std::string hostile = "../escape";
  EXPECT_THROW(Create(library, hostile), std::runtime_error);
  // This is where narration/../escape.vln would have landed, so the throw has to come before
  // anything is written there.
  EXPECT_FALSE(fs::exists(ProgramData() / "escape.vln"));
}

TEST_F(NarrationLibraryTest, FormatVersionsOfShortHandMadeAndUpperCaseFiles) {
  Touch("narration/short.vln", "12345");
  WriteVersion("narration/old.VLN", 4);
  WriteVersion("narration/new.vln", 5);
  NarrationLibrary library;
  library.ReloadLibrary();
  // A file of five bytes and a missing one both give 32767. A listed file with that answer does
  // not count as an old format, as the check further down shows.
  EXPECT_EQ(library.GetNarrationFormatVersion("narration/short.vln"), 32767);
  EXPECT_EQ(library.GetNarrationFormatVersion("narration/missing.vln"), 32767);
  EXPECT_EQ(library.GetNarrationFormatVersion("narration/old.VLN"), 4);
  // Only the lower-case extension is examined.
  EXPECT_FALSE(library.DoOldFormatNarrationsExist());
  WriteVersion("narration/old.vln", 4);
  // The file was written after the reload, so it has to be entered by hand before the library can
  // find it. Its name differs from old.VLN only in case, which makes it a second file.
  library.AddLearningModuleFile("narration/old.vln");
  EXPECT_TRUE(library.DoOldFormatNarrationsExist());
}

TEST_F(NarrationLibraryTest, UpdatingImportingExportingAndTheirRefusals) {
  WriteVersion("narration/talk.vln", 5);
  Touch("outside/keep.txt", "keep");
  NarrationLibrary library;
  library.ReloadLibrary();
  NarrationFile record;
  // A number used nowhere else here, so reading it back from disk proves that the update reached
  // the file.
  record.header.minBuildNumber = 99;
  record.narration.recording = NarrationMemory("new recording");
  // Takes the bare name without folder or extension and finds the file through the list.
  EXPECT_TRUE(library.UpdateNarrationFile(record, "talk"));
  EXPECT_EQ(NarrationFileWriter::ReadFile("narration/talk.vln", SB::Location::ProgramData)
                .header.minBuildNumber,
            99u);
  // A name no listed file carries is refused; nothing is written or removed.
  VelmoraTest::RecordingSink log;
  EXPECT_FALSE(library.UpdateNarrationFile(record, "nobody"));
  EXPECT_TRUE(log.Contains("nobody.vln"));
  EXPECT_FALSE(fs::exists(ProgramData() / "narration" / "nobody.vln"));
  EXPECT_TRUE(fs::exists(ProgramData() / "narration"));

  const fs::path source = tmp / "Talk2.vln";
  VelmoraTest::WriteFileBytes(source, "bytes");
  Folder("narration/Anatomy");
  EXPECT_TRUE(library.ImportFile(Boost(source), ""));
  // The target is a folder relative to the library folder, ending in a slash; an empty text means
  // the library folder itself. The same file name may be imported into both.
  EXPECT_TRUE(library.ImportFile(Boost(source), "Anatomy/"));
  EXPECT_EQ(VelmoraTest::ReadFileBytes(ProgramData() / "narration/Anatomy/Talk2.vln"), "bytes");
  EXPECT_TRUE(library.HasFile("Talk2.vln"));
  EXPECT_TRUE(library.ExportNarration("narration/Talk2.vln", Boost(tmp / "out.vln")));
  EXPECT_EQ(VelmoraTest::ReadFileBytes(tmp / "out.vln"), "bytes");

  // Paths that leave the folder, absolute ones and empty ones touch nothing.
  const std::vector<std::string> before = Listing(ProgramData());
  // Each path is tried as the target of a delete, as the new name and as the old name of a rename.
  // "narration" is the library folder itself, and the last one leaves it only once the backslash
  // is read as a separator.
  for (const char* hostile : {"", "narration", "narration/../outside/keep.txt", "/tmp/x.vln",
                              "outside/keep.txt", "narration/..\\outside"}) {
    SCOPED_TRACE(hostile);
    EXPECT_FALSE(library.RemoveFile(hostile));
    EXPECT_FALSE(library.RenameFile("narration/talk.vln", hostile));
    EXPECT_FALSE(library.RenameFile(hostile, "narration/x.vln"));
  }
  EXPECT_FALSE(library.ImportFile(Boost(source), "../"));
  EXPECT_FALSE(library.ImportFile(Boost(source), "../../"));
  EXPECT_FALSE(library.ExportNarration("narration/../outside/keep.txt", Boost(tmp / "leak")));
  // Compares every name below the program-data folder, so a stray file or folder left by a refused
  // call would show up as well.
  EXPECT_EQ(Listing(ProgramData()), before);
  EXPECT_EQ(Listing(ProgramData() / "outside"), std::vector<std::string>{"keep.txt"});
}

TEST_F(NarrationLibraryTest, FoldersAreCreatedAtTheEndRemovedWholeAndRenamed) {
  Touch("narration/a.vln");
  Touch("narration/b.vln");
  NarrationLibrary library;
  library.ReloadLibrary();
  // CreateFolder takes a full path on disk, unlike the calls that take library paths. The dot in
  // the name must not make the folder count as a file.
  library.CreateFolder(Boost(ProgramData() / "narration" / "Ana.tomy"));
  // The files a and b hold 0 and 1, so the new folder goes to the end with 2.
  EXPECT_EQ(library.GetIndexByPath("narration/Ana.tomy"), 2);
  library.CreateFolder(Boost(ProgramData() / "elsewhere"));
  // CreateFolder returns nothing, so a refusal can only be seen by looking at the disk.
  EXPECT_FALSE(fs::exists(ProgramData() / "elsewhere"));

  library.CreateFolder(Boost(ProgramData() / "narration" / "A"));
  ASSERT_TRUE(library.ImportFile(Boost(tmp / "missing.vln"), "A/") == false);
  VelmoraTest::WriteFileBytes(tmp / "x.vln", "x");
  ASSERT_TRUE(library.ImportFile(Boost(tmp / "x.vln"), "A/"));
  // Renaming a folder has to carry the entries below it along, so x.vln is found under B without a
  // reload.
  EXPECT_TRUE(library.RenameFile("narration/A", "narration/B"));
  EXPECT_TRUE(library.HasFile("x.vln"));
  EXPECT_EQ(library.GetPathFromFilename("x.vln"), "narration/B/x.vln");
  EXPECT_EQ(library.GetFolders().back(), "narration/B");
  EXPECT_TRUE(fs::exists(ProgramData() / "narration/B/x.vln"));

  // The VR delete report without and with a callback.
  library.NarrationDeletedFromVR();
  RecordingCallback callback;
  library.SetNarrationVRDeleteCallback(&callback);
  library.NarrationDeletedFromVR();
  // Only the second report is counted; the first came before a callback was set and must simply do
  // nothing.
  EXPECT_EQ(callback.calls, 1);

  // A path without an entry is not removed, on disk neither.
  Touch("narration/stray.vln");
  EXPECT_FALSE(library.RemoveFile("narration/stray.vln"));
  EXPECT_TRUE(fs::exists(ProgramData() / "narration/stray.vln"));
}

TEST_F(NarrationLibraryTest, AFailedDeleteOrRenameLeavesTheLibraryAsItWas) {
  Touch("narration/a.vln");
  Touch("narration/ro/b.vln");
  NarrationLibrary library;
  library.ReloadLibrary();
  // The index as saved before the failures; comparing the bytes later shows that none of them
  // changed it.
  const std::string saved = VelmoraTest::ReadFileBytes(ProgramData() / "narrationLibrary.json");
  {
    // A rename into a folder that is not there fails on disk.
    VelmoraTest::RecordingSink log;
    EXPECT_FALSE(library.RenameFile("narration/a.vln", "narration/none/a.vln"));
    EXPECT_TRUE(log.Contains("narration/none/a.vln"));
    // The disk operation has to succeed before the entry is changed, otherwise the list would name
    // a file that is not there.
    EXPECT_EQ(library.GetPathFromFilename("a.vln"), "narration/a.vln");
    EXPECT_EQ(VelmoraTest::ReadFileBytes(ProgramData() / "narrationLibrary.json"), saved);
  }
  // A folder whose content cannot be deleted or renamed.
  {
    LibraryTest::LockedFolder locked(ProgramData() / "narration/ro");
    // Skipping leaves the test at once, and the destructor of the locked folder still undoes the
    // lock. The failed rename above has been checked by then.
    if (!locked.Locked()) GTEST_SKIP() << "no folder can be locked here";
    VelmoraTest::RecordingSink log;
    // Deleting the folder means deleting b.vln in it first, which the lock prevents. The rename
    // fails as well, because it changes the same folder's entries.
    EXPECT_FALSE(library.RemoveFile("narration/ro"));
    EXPECT_FALSE(library.RenameFile("narration/ro/b.vln", "narration/ro/c.vln"));
    EXPECT_TRUE(log.Contains("narration/ro"));
  }
  EXPECT_EQ(library.GetFolders(), PathList{"narration/ro"});
  EXPECT_TRUE(library.HasFile("b.vln"));
  EXPECT_TRUE(fs::exists(ProgramData() / "narration/ro/b.vln"));
  EXPECT_EQ(VelmoraTest::ReadFileBytes(ProgramData() / "narrationLibrary.json"), saved);
  // Once it can be, it goes with its gap closed.
  EXPECT_TRUE(library.RemoveFile("narration/ro"));
  // The lock ended with the block above, so the same call that failed there now succeeds.
  EXPECT_FALSE(fs::exists(ProgramData() / "narration/ro"));
  EXPECT_EQ(library.GetIndexByPath("narration/a.vln"), 0);
}

TEST_F(NarrationLibraryTest, AnIndexThatDoesNotParseChangesNothingAndIsKeptAside) {
  Touch("narration/a.vln");
  NarrationLibrary library;
  library.ReloadLibrary();
  ASSERT_TRUE(library.HasFile("a.vln"));
  WriteLibrary("[{\"index\": 0, \"path\": ", "narrationLibrary.json");
  VelmoraTest::RecordingSink log;
  // The broken text is on disk while the library still holds a good list; a failed reload must
  // keep that list.
  library.ReloadLibrary();
  EXPECT_TRUE(log.Contains("Failed to parse narration library: "));
  EXPECT_TRUE(library.HasFile("a.vln"));
  // This change causes a save, and the save has to move the broken file aside before it writes the
  // list from memory under the old name.
  library.UpdateIndex(1, 0, "narration/a.vln");
  EXPECT_EQ(VelmoraTest::ReadFileBytes(ProgramData() / "narrationLibrary.json.unreadable"),
            "[{\"index\": 0, \"path\": ");
  // The number is stored as given, even though 1 leaves position 0 empty in a list of one.
  EXPECT_EQ(Jq("map(.index)", "narrationLibrary.json"), "[1]");

  // Elements of the wrong kind are skipped by name, the rest is read.
  WriteLibrary(R"([{"index":"one","path":"narration/x.vln"},{"index":2,"path":{"a":1}},
                   {"index":3,"path":"narration/../../etc/passwd"},{"index":4,"path":"narration/y.vln"}])",
               "narrationLibrary.json");
  log.Clear();
  library.ReloadLibrary();
  // Three of the four are skipped: a number given as text, a path that is an object, and a path
  // that leaves the folder. The reload itself succeeds, so its result replaces the old list and
  // a.vln is gone from it.
  EXPECT_EQ(library.GetFiles(), PathList{"narration/y.vln"});
  EXPECT_TRUE(log.Contains("narrationLibrary.json"));
}

TEST_F(NarrationLibraryTest, ThumbnailsOfNarrations) {
  NarrationLibrary library;
  library.ReloadLibrary();
  // Written after the reload and never entered, so the thumbnail calls work on the file itself and
  // need no index entry.
  WriteVersion("narration/t.vln", 5);
  EXPECT_FALSE(library.GetThumbnailImage("narration/t.vln").Valid());  // no preview
  EXPECT_FALSE(library.GetThumbnailImage("narration/missing.vln").Valid());
  Raster image(Raster::RGB8, glm::ivec3(4, 2, 1));
  // One value throughout, so a single byte of the picture read back is enough to compare.
  std::memset(image.GetData(), 0x5a, image.GetDataSize());
  EXPECT_TRUE(library.SetThumbnailImage("narration/t.vln", image));
  const Raster back = library.GetThumbnailImage("narration/t.vln");
  ASSERT_TRUE(back.Valid());
  EXPECT_EQ(back.GetSize(), image.GetSize());
  EXPECT_EQ(back.GetData()[0], 0x5a);
  // Setting a picture for a missing narration fails and does not report success for a file that is
  // not there.
  EXPECT_FALSE(library.SetThumbnailImage("narration/missing.vln", image));
}

}  // namespace
