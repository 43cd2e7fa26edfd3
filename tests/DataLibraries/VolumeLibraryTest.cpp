// The volume library's file (first start, older files taken over, damaged
// files kept), its mandatory projects and signature states, the entry and
// folder operations, and renaming a project with its files.

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "DataLibraries/LibraryTestSupport.h"
#include "DataLibraries/VolumeLibrary.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "ProjectFileIO/SigningTestSupport.h"
#include "SBFramework/SBAssert.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using Entry = VolumeLibrary::LibraryEntry;

namespace {

// Adds nothing to the shared fixture; it gives the tests about the library file a group name of
// their own.
class VolumeLibraryFile : public LibraryTest::LibraryFixture {};

TEST_F(VolumeLibraryFile, FirstStartWritesTheEmptyLibraryInStyledLayout) {
  VolumeLibrary library;
  EXPECT_FALSE(fs::exists(LibraryPath()));  // construction touches no file
  EXPECT_TRUE(library.ReloadLibrary());
  // The content is compared first and the exact layout after it, so a failure tells a wrong value
  // from a mere change of spacing. Without entries Projects is null, while the two folder lists
  // are empty arrays.
  EXPECT_EQ(Compact(LibraryPath()),
            R"({"Folders":[],"Projects":null,"SyncedFolders":[],"Version":"1.2"})");
  EXPECT_EQ(LibraryText(),
            "{\n   \"Folders\" : [],\n   \"Projects\" : null,\n   \"SyncedFolders\" : [],\n"
            "   \"Version\" : \"1.2\"\n}\n");
  // No temporary file may remain beside the finished one.
  EXPECT_FALSE(fs::exists(LibraryPath().string() + ".tmp"));
}

TEST_F(VolumeLibraryFile, OlderFilesAreTakenOverWithTheirFolderRule) {
  // The two texts differ only in the version. In the raw strings the double backslash is the JSON
  // escape for a single one, so the folder is Library\N in both.
  const std::string oldFolders =
      R"({"Version":"1.1","Folders":["Library","Library\\N"],)"
      R"("Projects":{"p":{"name":"P","path":"/x/p.vlg","displayPath":"Library\\N","signed":0}}})";
  const std::string newFolders =
      R"({"Version":"1.2","Folders":["Library","Library\\N"],)"
      R"("Projects":{"p":{"name":"P","path":"/x/p.vlg","displayPath":"Library\\N","signed":0}}})";
  const std::string projectLibrary =
      R"({"a":{"name":"A","path":"/x/a.vlg","displayPath":"Library\\Lab","signed":0},)"
      R"("b":{"name":"B","path":"/x/b.vlg","displayPath":"\\Other","signed":0}})";
  // Up to version 1.1 Library stands for the top folder and is taken off: Library\N becomes N, and
  // Library itself disappears. In 1.2 it is an ordinary folder name and stays, even in a file with
  // an older name, so the version decides and not the file name. The file without a version also
  // loses a leading backslash, and its folder list stays empty although its entries name folders.
  const struct {
    std::string file;
    std::string text;
    std::vector<std::string> folders;
    std::map<std::string, std::string> displayPaths;
  } cases[] = {
      {"VelmoraLibrary.json", oldFolders, {"N"}, {{"P", "N"}}},
      {"ProjectLibrary.json", projectLibrary, {}, {{"A", "Lab"}, {"B", "Other"}}},
      {"VelmoraProjectsLibrary.json", oldFolders, {"N"}, {{"P", "N"}}},
      {"VelmoraProjectsLibrary.json", newFolders, {"Library", "Library\\N"}, {{"P", "Library\\N"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " " + c.text);
    // The library file written by the previous case would otherwise be found along with the older
    // file of this one.
    fs::remove_all(ProgramData());
    WriteLibrary(c.text, c.file);
    VolumeLibrary library;
    ASSERT_TRUE(library.ReloadLibrary());
    EXPECT_EQ(library.GetFolders(), c.folders);
    ASSERT_EQ(library.GetLibraryEntries().size(), c.displayPaths.size());
    for (const auto& [name, displayPath] : c.displayPaths)
      EXPECT_EQ(library.GetEntry(name).displayPath, displayPath) << name;
    // The file now in place has the current form; an older file stays.
    Json::Value root;
    std::istringstream(LibraryText()) >> root;
    EXPECT_EQ(root["Version"].asString(), "1.2");
    EXPECT_TRUE(fs::exists(ProgramData() / c.file));
    // Read again, the current file changes nothing.
    const std::string saved = LibraryText();
    VolumeLibrary again;
    ASSERT_TRUE(again.ReloadLibrary());
    EXPECT_EQ(again.GetFolders(), c.folders);
    EXPECT_EQ(LibraryText(), saved);
  }
}

TEST_F(VolumeLibraryFile, MandatoryProjectsAreFiledSignedWithTheirHash) {
  // A signed project in "mandatory", signed as the storage tests sign.
  const StorageTest::Layout layout = StorageTest::SmallLayout(8, 1, 1);
  WriteClosed("Atlas", layout);
  fs::create_directories(ProgramData() / "mandatory");
  // Both files of the project are copied, and the copy is signed afterwards, so the original in
  // the projects folder remains unsigned.
  for (const char* suffix : {".vlg", ".vlm"})
    fs::copy_file(ProjectsDir() / "Atlas" / (std::string("Atlas") + suffix),
                  ProgramData() / "mandatory" / (std::string("Atlas") + suffix));
  const fs::path vlg = ProgramData() / "mandatory" / "Atlas.vlg";
  SigningTest::Sign(vlg, SigningTest::SelfSigned());
  VolumeLibrary library;
  ASSERT_TRUE(library.ReloadLibrary());
  const Entry entry = library.GetEntry("Atlas");
  EXPECT_TRUE(entry.mandatory);
  EXPECT_EQ(entry.isSigned, Entry::SIGNED);
  EXPECT_EQ(entry.path, vlg.string());
  EXPECT_EQ(entry.dataType, "16-Bit");
  const std::string hash = library.GetHashByProject("Atlas");
  // The hash is used as a key below, and an empty one would make those checks meaningless, so the
  // test stops here.
  ASSERT_FALSE(hash.empty());
  EXPECT_EQ(library.GetProjectByHash(hash).name, "Atlas");
  Json::Value root;
  std::istringstream(LibraryText()) >> root;
  // The state is checked in the file as well as in memory, because the next start has only the
  // file.
  EXPECT_EQ(root["Projects"]["Atlas"]["signed"].asInt(), 1);
  EXPECT_TRUE(root["Projects"]["Atlas"]["mandatory"].asBool());
  EXPECT_EQ(root["Hashes"][hash].asString(), "Atlas");

  // An entry of that name elsewhere keeps the mandatory project out.
  library.DeleteEntry("Atlas");
  EXPECT_TRUE(library.GetEntry("Atlas").mandatory);  // the reload filed it again
  Entry other;
  other.name = "Atlas";
  other.path = "/elsewhere/Atlas.vlg";
  library.PutEntry(other);
  // The mandatory copy is still on disk, so this reload meets two projects called Atlas. The entry
  // already in the library wins, and it does not take on the mandatory mark.
  ASSERT_TRUE(library.ReloadLibrary());
  EXPECT_EQ(library.GetEntry("Atlas").path, "/elsewhere/Atlas.vlg");
  EXPECT_FALSE(library.GetEntry("Atlas").mandatory);
}

// In the file 0 means not signed, 1 signed and 2 not known. A 2 is settled from the project itself
// and written back, so Plain ends at 0 and Sealed at 1.
TEST_F(VolumeLibraryFile, SignedStateTwoIsSettledAgainstTheProjectHeader) {
  const StorageTest::Layout layout = StorageTest::SmallLayout(8, 1, 1);
  WriteClosed("Plain", layout);
  WriteClosed("Sealed", layout);
  SigningTest::Sign(VlgOf("Sealed"), SigningTest::SelfSigned());
  Json::Value root(Json::objectValue);
  root["Version"] = "1.2";
  // A null state leaves the key out altogether, which is a different case from a stored 2.
  const auto add = [&](const std::string& name, const std::string& path, Json::Value state) {
    root["Projects"][name]["name"] = name;
    root["Projects"][name]["path"] = path;
    if (!state.isNull()) root["Projects"][name]["signed"] = state;
  };
  add("Plain", VlgOf("Plain").string(), 2);
  add("Sealed", VlgOf("Sealed").string(), 2);
  add("NotAProject", (tmp / "missing.vlg").string(), 2);
  // This entry points to a readable, unsigned project but has no state in the file. It is expected
  // to stay unknown, which shows that only a stored 2 leads to a look at the header.
  add("Absent", VlgOf("Plain").string(), Json::Value());
  Json::StreamWriterBuilder writer;
  WriteLibrary(Json::writeString(writer, root));
  VolumeLibrary library;
  ASSERT_TRUE(library.ReloadLibrary());
  EXPECT_EQ(library.GetEntry("Plain").isSigned, Entry::NOT_SIGNED);
  EXPECT_EQ(library.GetEntry("Sealed").isSigned, Entry::SIGNED);
  EXPECT_EQ(library.GetEntry("NotAProject").isSigned, Entry::UNKNOWN);
  EXPECT_EQ(library.GetEntry("Absent").isSigned, Entry::UNKNOWN);
  // The reload has to save what it settled. The missing project keeps its 2 and can be settled at
  // a later start, and the absent state is now written out as 2.
  std::istringstream(LibraryText()) >> root;
  EXPECT_EQ(root["Projects"]["Plain"]["signed"].asInt(), 0);
  EXPECT_EQ(root["Projects"]["Sealed"]["signed"].asInt(), 1);
  EXPECT_EQ(root["Projects"]["NotAProject"]["signed"].asInt(), 2);
  EXPECT_EQ(root["Projects"]["Absent"]["signed"].asInt(), 2);
}

TEST_F(VolumeLibraryFile, DamagedFilesWarnNamingTheFileAndSurviveTheNextChange) {
  // The cases go from text that is not JSON, through JSON that is not an object, to single bad
  // elements among good ones. The flag parses is true where the text has the right outer form, so
  // that its good parts can be kept. The last case has nothing wrong but its version.
  const struct {
    std::string text;
    bool parses;
  } cases[] = {
      {"{ \"Projects\": ", false},
      {"[1, 2, 3]", false},
      {R"({"Version":"1.2","Projects":{"a":"not an object","b":{"name":"B","path":"b.vlg"}}})",
       true},
      {R"({"Version":"1.2","Folders":[{"x":1}],"Projects":null})", true},
      {R"({"Version":"x","Projects":{"c":{"name":"C","path":"c.vlg"}}})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    fs::remove_all(ProgramData());
    WriteLibrary(c.text);
    VelmoraTest::RecordingSink log;
    VolumeLibrary library;
    const bool clean = library.ReloadLibrary();
    const bool versionOnly = c.text.find("\"Version\":\"x\"") != std::string::npos;
    // The return value is true only when nothing had to be dropped. One bad entry is enough for
    // false, even though the rest of the file is loaded.
    EXPECT_EQ(clean, versionOnly);
    if (!versionOnly) {
      EXPECT_TRUE(log.Contains("Failed to parse volume library: " + LibraryPath().string()))
          << log.Text();
    }
    Entry entry;
    entry.name = "New";
    entry.path = "new.vlg";
    // This is the next change of the test's name: it saves over the damaged file, so the original
    // text has to be found under .unreadable afterwards.
    EXPECT_TRUE(library.PutEntry(entry));
    Json::Value root;
    std::istringstream(LibraryText()) >> root;
    EXPECT_EQ(root["Projects"]["New"]["path"].asString(), "new.vlg");
    if (versionOnly) {
      // A version of no known form is read as the current one.
      EXPECT_TRUE(library.HasEntry("C"));
      continue;
    }
    EXPECT_EQ(VelmoraTest::ReadFileBytes(LibraryPath().string() + ".unreadable"), c.text);
    // Applies to the third case alone: entry a is dropped for being a string, and its neighbour b
    // must survive both the load and the save.
    if (c.parses && c.text.find("\"b\"") != std::string::npos) {
      EXPECT_TRUE(library.HasEntry("B"));
    }
  }
}

TEST_F(VolumeLibraryFile, QueriesAnswerDefaultsForWhatIsNotThere) {
  // The file has two entries with the same name under different keys, two hashes for one name in
  // unsorted order, and a hash whose project has no entry.
  WriteLibrary(R"({"Version":"1.2",
    "Projects":{"k1":{"name":"Same","path":"first.vlg"},"k2":{"name":"Same","path":"second.vlg"},
                "o":{"name":"Other","path":"o.vlg","type":"Sparse"}},
    "Hashes":{"bbb":"Same","aaa":"Same","ccc":"Gone"}})");
  VolumeLibrary library;
  ASSERT_TRUE(library.ReloadLibrary());
  EXPECT_EQ(library.GetEntry("Same").path, "second.vlg");  // the later key wins
  // The type text in the file does not make the entry sparse; it still reads as dense.
  EXPECT_EQ(library.GetEntry("Other").type, Entry::DENSE);
  // Of two hashes for the same project the first in sorted order is given, not the first in the
  // file, where bbb stands before aaa.
  EXPECT_EQ(library.GetHashByProject("Same"), "aaa");
  const Entry gone = library.GetProjectByHash("ccc");
  EXPECT_TRUE(gone.name.empty());
  EXPECT_EQ(gone.isSigned, Entry::UNKNOWN);
  EXPECT_TRUE(gone.local);
  EXPECT_EQ(library.GetEntryFromPath("o.vlg").name, "Other");
  // Paths are compared as text, so another spelling of the same file finds nothing.
  EXPECT_TRUE(library.GetEntryFromPath("./o.vlg").name.empty());
  EXPECT_TRUE(library.HasProjectFile("second.vlg"));
  // Entries are held by name, so the first entry called Same was replaced and its path is no
  // longer known.
  EXPECT_FALSE(library.HasProjectFile("first.vlg"));
}

// Keeps one loaded library for the whole test, so each change starts from a known state in memory
// and in the file.
class VolumeLibraryFolders : public LibraryTest::LibraryFixture {
 protected:
  void SetUp() override {
    // The base set-up has to run first, since the reload already writes the library file into the
    // folder it prepares.
    LibraryFixture::SetUp();
    ASSERT_TRUE(library.ReloadLibrary());
  }
  void Put(const std::string& name, const std::string& folder, bool mandatory = false) {
    Entry entry;
    entry.name = name;
    entry.path = name + ".vlg";
    entry.displayPath = folder;
    entry.mandatory = mandatory;
    library.PutEntry(entry, "", false);
  }
  // Joins name and folder, so one comparison shows both which entries are left and where they
  // went. The entries come in order of their names, not of insertion: inAB is put in after
  // mandatory but is expected before it.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const Entry& entry : library.GetLibraryEntries())
      names.push_back(entry.name + "@" + entry.displayPath);
    return names;
  }
  VolumeLibrary library;
};

TEST_F(VolumeLibraryFolders, DeleteAddAndUpdateFollowTheFolderPrefixRule) {
  using Strings = std::vector<std::string>;
  // A folder covers itself and what follows it after a backslash, so A includes A\B but never AB.
  // The ordinary and the synced list are separate: deleting the ordinary A leaves the synced one.
  // That deletion moves a mandatory entry to the top instead of removing it, while deleting the
  // synced A takes the mandatory entry along. Adding A again drops A and A\B and puts A at the
  // end, with the entries untouched.
  const struct {
    std::string what;
    std::function<void(VolumeLibrary&)> change;
    Strings folders;
    Strings synced;
    Strings entries;
  } cases[] = {
      {"DeleteFolder(A)",
       [](VolumeLibrary& l) { l.DeleteFolder("A"); },
       {"AB"},
       {"A"},
       {"inAB@AB", "mandatory@", "top@"}},
      {"DeleteFolder(A, false)",
       [](VolumeLibrary& l) { l.DeleteFolder("A", false); },
       {"AB"},
       {"A"},
       {"inA@A", "inAB@AB", "inAsubB@A\\B", "mandatory@A\\B", "top@"}},
      {"DeleteFolder(A, true, true)",
       [](VolumeLibrary& l) { l.DeleteFolder("A", true, true); },
       {"A", "A\\B", "AB"},
       {},
       {"inAB@AB", "top@"}},
      {"UpdateFolder(A, C)",
       [](VolumeLibrary& l) { l.UpdateFolder("A", "C"); },
       {"C", "C\\B", "AB"},
       {"A"},
       {"inA@C", "inAB@AB", "inAsubB@C\\B", "mandatory@C\\B", "top@"}},
      {"UpdateFolder(A, AB) to a listed folder",
       [](VolumeLibrary& l) { l.UpdateFolder("A", "AB"); },
       {"A", "A\\B", "AB"},
       {"A"},
       {"inA@A", "inAB@AB", "inAsubB@A\\B", "mandatory@A\\B", "top@"}},
      {"UpdateFolder of a folder not listed",
       [](VolumeLibrary& l) { l.UpdateFolder("Q", "R"); },
       {"A", "A\\B", "AB"},
       {"A"},
       {"inA@A", "inAB@AB", "inAsubB@A\\B", "mandatory@A\\B", "top@"}},
      {"AddFolder(A)",
       [](VolumeLibrary& l) { l.AddFolder("A"); },
       {"AB", "A"},
       {"A"},
       {"inA@A", "inAB@AB", "inAsubB@A\\B", "mandatory@A\\B", "top@"}},
      {"CreateEntryFromPath(new folder)",
       [](VolumeLibrary& l) {
         // The call adds the folder to the list but does not file the entry, so x.vlg is missing
         // from the expected entries. The file does not exist, which leaves its signature state
         // unknown.
         const Entry e = l.CreateEntryFromPath("x.vlg", "X", "New");
         EXPECT_EQ(e.displayPath, "New");
         EXPECT_EQ(e.isSigned, Entry::UNKNOWN);
       },
       {"A", "A\\B", "AB", "New"},
       {"A"},
       {"inA@A", "inAB@AB", "inAsubB@A\\B", "mandatory@A\\B", "top@"}},
      {"CreateEntryFromPath(synced)",
       [](VolumeLibrary& l) { l.CreateEntryFromPath("x.vlg", "X", "S", true); },
       {"A", "A\\B", "AB"},
       {"A", "S"},
       {"inA@A", "inAB@AB", "inAsubB@A\\B", "mandatory@A\\B", "top@"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(ProgramData());
    ASSERT_TRUE(library.ReloadLibrary());
    // The order matters: adding A removes a listed A\B, as the AddFolder case shows, so the parent
    // has to come before its sub-folder.
    for (const char* folder : {"A", "A\\B", "AB"}) library.AddFolder(folder, false, false);
    // The same name goes into the synced list as well, so each case also shows whether it touches
    // the wrong list.
    library.AddFolder("A", true, false);
    library.SetEntries({});
    Put("inA", "A");
    Put("inAsubB", "A\\B");
    Put("mandatory", "A\\B", true);
    Put("inAB", "AB");
    Put("top", "");
    ASSERT_TRUE(library.SaveLibrary());
    const std::string before = LibraryText();
    c.change(library);
    EXPECT_EQ(library.GetFolders(false), c.folders);
    EXPECT_EQ(library.GetFolders(true), c.synced);
    EXPECT_EQ(Names(), c.entries);
    // Every change is in the file; a change refused leaves it as it was.
    VolumeLibrary reread;
    ASSERT_TRUE(reread.ReloadLibrary());
    EXPECT_EQ(reread.GetFolders(false), c.folders);
    // Lists equal to the starting ones mean a refused change, as with the rename to a listed
    // folder or of an unlisted one. The file must then be unchanged to the byte.
    if (c.folders == Strings{"A", "A\\B", "AB"} && c.synced == Strings{"A"}) {
      EXPECT_EQ(LibraryText(), before);
    }
  }
}

TEST_F(VolumeLibraryFolders, PutEntryReplacesWholeAndRemapsTheHash) {
  Entry first;
  first.name = "P";
  first.path = "one.vlg";
  first.notes = "old notes";
  library.PutEntry(first, "h1");
  Entry second;
  second.name = "P";
  second.path = "two.vlg";
  library.PutEntry(second);
  ASSERT_EQ(library.GetLibraryEntries().size(), 1u);
  EXPECT_EQ(library.GetEntry("P").path, "two.vlg");
  // The second entry has no notes, and the old ones must not shine through: an entry is replaced
  // and not merged.
  EXPECT_TRUE(library.GetEntry("P").notes.empty());
  Entry third;
  third.name = "Q";
  // A hash belongs to one project at a time, so storing Q with h1 takes it away from P.
  library.PutEntry(third, "h1");
  EXPECT_EQ(library.GetProjectByHash("h1").name, "Q");
  Entry unnamed;
  // An entry without a name is not filed, and its hash must not be recorded either.
  library.PutEntry(unnamed, "h2");
  EXPECT_TRUE(library.GetHashByProject("").empty());
}

TEST_F(VolumeLibraryFolders, SharedThumbnailTextsFollowEveryChangeOfTheEntries) {
  auto put = [&](const std::string& name, const std::string& thumbnail,
                 const std::string& folder = "") {
    Entry entry;
    entry.name = name;
    entry.path = name + ".vlg";
    entry.displayPath = folder;
    entry.thumbnail = thumbnail;
    library.PutEntry(entry, "", false);
  };
  put("P", "iVBORw0KGgo=");
  put("Blank", "");
  const auto first = library.GetThumbnailText("P");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "iVBORw0KGgo=");
  // One copy handed out again while nothing changed.
  EXPECT_EQ(library.GetThumbnailText("P").get(), first.get());
  // An entry with an empty thumbnail and an unknown entry both give a null pointer, so callers
  // have to test it before reading the text.
  EXPECT_FALSE(library.GetThumbnailText("Blank"));
  EXPECT_FALSE(library.GetThumbnailText("Unknown"));

  // Another entry's change keeps the copy; a copy already handed out stays
  // as it was when its own entry changes.
  put("Q", "Qk0=");
  EXPECT_EQ(library.GetThumbnailText("P").get(), first.get());
  put("P", "R0lGODlh");
  ASSERT_TRUE(library.GetThumbnailText("P"));
  EXPECT_EQ(*library.GetThumbnailText("P"), "R0lGODlh");
  EXPECT_EQ(*first, "iVBORw0KGgo=");

  // Each case changes the entries in a different way, and each has to discard the shared copy. A
  // way that forgot to would still hand out the old text.
  const struct {
    std::string what;
    std::function<void(VolumeLibrary&)> change;
    std::string name;      // the entry asked for afterwards
    std::string expected;  // empty: no text
  } cases[] = {
      {"SetEntries", [&](VolumeLibrary& l) { l.SetEntries({}); }, "P", ""},
      {"DeleteEntry", [&](VolumeLibrary& l) { l.DeleteEntry("P"); }, "P", ""},
      {"DeleteFolder with its entries",
       [&](VolumeLibrary& l) {
         put("P", "R0lGODlh", "F");
         ASSERT_TRUE(l.GetThumbnailText("P"));
         l.DeleteFolder("F", true, false, false);
       },
       "P", ""},
      {"ReloadLibrary from a file with another text",
       [&](VolumeLibrary& l) {
         WriteLibrary(R"({"Version":"1.2",
           "Projects":{"P":{"name":"P","path":"P.vlg","thumbnail":"Qk0="}}})");
         ASSERT_TRUE(l.ReloadLibrary());
       },
       "P", "Qk0="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    library.SetEntries({});
    put("P", "R0lGODlh");
    // Asking before the change makes sure that a shared copy exists; without it a stale one could
    // not show up afterwards.
    ASSERT_TRUE(library.GetThumbnailText("P"));
    c.change(library);
    const auto text = library.GetThumbnailText(c.name);
    if (c.expected.empty()) {
      EXPECT_FALSE(text);
    } else {
      ASSERT_TRUE(text);
      EXPECT_EQ(*text, c.expected);
    }
  }
}

// ---- Renaming ----

class VolumeLibraryRename : public LibraryTest::LibraryFixture {
 protected:
  // A converted project with two experiments and every side file.
  fs::path MakeProject(const std::string& name) {
    ProjectIO::Project project = Write(name, StorageTest::SmallLayout(8, 1, 1));
    project.GetDBAccessor().AddExperiment("default");
    project.GetDBAccessor().AddExperiment("second");
    project.Close();
    const fs::path folder = ProjectsDir() / name;
    for (const std::string suffix :
         {".bak", ".meshz", ".vlk", ".mib", "_second.vlk", "_second.mib"})
      VelmoraTest::WriteFileBytes(folder / (name + suffix), suffix);
    fs::create_directories(folder / (name + "_meshes") / "default");
    VelmoraTest::WriteFileBytes(folder / (name + "_meshes") / "default" / "m.bin", "mesh");
    return folder / (name + ".vlg");
  }
};

TEST_F(VolumeLibraryRename, MovesEveryFileOfTheProjectToTheNewStem) {
  const fs::path vlg = MakeProject("Old");
  VolumeLibrary library;
  ASSERT_TRUE(library.ReloadLibrary());
  ASSERT_TRUE(library.ImportProject(vlg.string()));
  Entry entry = library.GetEntry("Old");
  // The mark is set so that the rename can be seen to remove it: the renamed project is an
  // ordinary one.
  entry.mandatory = true;
  library.PutEntry(entry, "hash-of-old");
  const fs::path folder = vlg.parent_path();
  const std::vector<std::string> before = Listing(folder);
  const std::string newPath = library.RenameEntry("New", vlg.string());
  EXPECT_EQ(newPath, (folder / "New.vlg").string());
  std::vector<std::string> expected;
  for (std::string name : before) {
    // The lock file is the open project's, not one of its files.
    if (name.rfind("Old", 0) == 0 && name != "Old.lock") name.replace(0, 3, "New");
    expected.push_back(name);
  }
  // The new names sort differently, as New comes before the Old.lock that stays, so the list is
  // put in order again before it is compared.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Listing(folder), expected);
  // The expected list was derived from the files found before, so it would not notice a file that
  // was never made. These names are therefore checked one by one.
  for (const char* moved :
       {"New.vlg", "New.vlm", "New.bak", "New.meshz", "New_meshes/default/m.bin", "New.vlk",
        "New.mib", "New_second.vlk", "New_second.mib"})
    EXPECT_TRUE(fs::exists(folder / moved)) << moved;
  EXPECT_FALSE(library.HasEntry("Old"));
  const Entry renamed = library.GetEntry("New");
  EXPECT_EQ(renamed.path, newPath);
  EXPECT_FALSE(renamed.mandatory);
  // The hash is linked to the name, so the rename has to carry the link over, or the project could
  // no longer be found by it.
  EXPECT_EQ(library.GetProjectByHash("hash-of-old").name, "New");
  // The project opens under its new name.
  ProjectIO::Project project = ProjectIO::OpenProject(newPath);
  EXPECT_EQ(project.GetFrameCount(), 1);
  project.Close();

  // The same name again: nothing moves, the entry is stored and saved.
  EXPECT_EQ(library.RenameEntry("New", newPath), newPath);
  EXPECT_EQ(Listing(folder), expected);
}

TEST_F(VolumeLibraryRename, ClashesAndBadNamesAreRefusedAndNothingMoves) {
  const fs::path vlg = MakeProject("Old");
  const fs::path folder = vlg.parent_path();
  VolumeLibrary library;
  ASSERT_TRUE(library.ReloadLibrary());
  ASSERT_TRUE(library.ImportProject(vlg.string()));
  Entry taken;
  taken.name = "Taken";
  taken.path = "/x/Taken.vlg";
  library.PutEntry(taken);
  // There is no Busy.vlg, only a side file of the second experiment. The clash shows only when
  // every target name is checked, and that has to happen before the first file moves, or the
  // project would be left half renamed.
  VelmoraTest::WriteFileBytes(folder / "Busy_second.mib", "another project's file");
  const std::vector<std::string> before = Listing(folder);
  const std::string libraryBefore = LibraryText();
  // Taken clashes with an entry whose files are elsewhere, and Busy with a file that has no entry.
  // The others are no usable file stems: empty, a parent folder, or containing either kind of
  // separator.
  for (const std::string name : {"Taken", "Busy", "", "..", "a/b", "a\\b"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(library.RenameEntry(name, vlg.string()), "");
    EXPECT_EQ(Listing(folder), before);
    EXPECT_TRUE(library.HasEntry("Old"));
    EXPECT_EQ(LibraryText(), libraryBefore);
  }
  EXPECT_EQ(VelmoraTest::ReadFileBytes(folder / "Busy_second.mib"), "another project's file");
  // The name New is free and valid here, so the unknown path is the only reason for the empty
  // result.
  EXPECT_EQ(library.RenameEntry("New", "/no/such/path.vlg"), "");
}

}  // namespace
