// The Python and teleprompter script libraries: their record files (read by
// Python's struct as the layout says), the folder listing of a first start,
// positions, the teleprompter's script files and names that would leave the
// folder, and record files damaged at every length.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DataLibraries/LibraryTestSupport.h"
#include "DataLibraries/PythonScriptLibrary.h"
#include "DataLibraries/ScriptRecordFile.h"
#include "DataLibraries/TeleprompterScriptLibrary.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Each test runs real library objects against folders below ProgramData() and checks both the
// answers and the bytes on disk. Int and Str build record files by hand in the layout the
// libraries read: a count, then length-prefixed strings, two per Python entry and three per
// teleprompter entry. A library must run ReloadLibrary before its list is used, since that call
// makes the folder and fills the list. Persistence is tested by reading the files back directly,
// through Python, or with a second library object.
class ScriptLibraries : public LibraryTest::LibraryFixture {
 protected:
  fs::path Python() const { return ProgramData() / "pythonScripts"; }
  fs::path Teleprompter() const { return ProgramData() / "scripts"; }
  fs::path PythonRecords() const { return Python() / "PythonScriptRecords.bin"; }
  fs::path TeleprompterRecords() const { return Teleprompter() / "ScriptRecords.bin"; }
  // Widens byte by byte, so one char becomes one wchar_t. That is right for ASCII names only; a
  // UTF-8 name such as "Ü" would become two wide characters.
  static std::vector<std::wstring> Wide(std::vector<std::string> names) {
    std::vector<std::wstring> wide;
    for (const std::string& name : names) wide.emplace_back(name.begin(), name.end());
    return wide;
  }
  // Copies the four bytes in the machine's own order. The expected files therefore match the
  // libraries' little-endian layout only on a little-endian machine.
  static std::string Int(int32_t value) { return std::string(reinterpret_cast<char*>(&value), 4); }
  // The prefix counts bytes without itself, so Str("one") is 7 bytes long: 4 for the number 3 and
  // 3 for the text. An empty text still takes 4 bytes.
  static std::string Str(const std::string& text) {
    return Int(static_cast<int32_t>(text.size())) + text;
  }
};

TEST_F(ScriptLibraries, FirstStartMakesTheFolderOnlyAndAListingWritesTheRecords) {
  PythonScriptLibrary python;
  TeleprompterScriptLibrary teleprompter;
  EXPECT_TRUE(python.ReloadLibrary());
  EXPECT_TRUE(teleprompter.ReloadLibrary());
  EXPECT_TRUE(fs::is_directory(Python()));
  EXPECT_TRUE(fs::is_directory(Teleprompter()));
  EXPECT_TRUE(fs::is_empty(Python()));
  EXPECT_TRUE(fs::is_empty(Teleprompter()));
  // With the folder newly made there was nothing to list, and the empty folders checked above show
  // that no record file was written for the empty list either.
  EXPECT_TRUE(python.GetScriptNames().empty());
  EXPECT_FALSE(python.GetIsDirty());  // no folder: the flag keeps its value

  VelmoraTest::WriteFileBytes(Python() / "segment.py", "print(1)\n");
  VelmoraTest::WriteFileBytes(Python() / "count.py", "print(2)\n");
  VelmoraTest::WriteFileBytes(Python() / "notes.txt", "not a script\n");
  // A directory whose name ends in ".py" must not be taken for a script, so the listing has to
  // look at the file type as well as the extension.
  fs::create_directories(Python() / "folder.py");
  EXPECT_TRUE(python.ReloadLibrary());
  std::vector<std::wstring> names = python.GetScriptNames();
  // A directory is iterated in no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, Wide({"count", "segment"}));
  EXPECT_TRUE(python.GetIsDirty());
  // A listed entry's path is relative to the program data folder and carries no ".py": "count.py"
  // gives the name "count" and the path "pythonScripts/count".
  for (const auto& entry : python.GetEntries())
    EXPECT_EQ(entry.path, "pythonScripts/" + entry.name);
  ASSERT_TRUE(fs::exists(PythonRecords()));
  // Scripts copied in later stay unlisted while the record file is there.
  VelmoraTest::WriteFileBytes(Python() / "later.py", "");
  // Clearing the flag first shows that the reload itself sets it, even though the list read from
  // the record file is the same as before.
  python.SetIsDirty(false);
  EXPECT_TRUE(python.ReloadLibrary());
  EXPECT_EQ(python.GetScriptNames().size(), 2u);
  EXPECT_TRUE(python.GetIsDirty());
}

TEST_F(ScriptLibraries, RecordLayoutIsReadByPythonsStruct) {
  PythonScriptLibrary python;
  TeleprompterScriptLibrary teleprompter;
  ASSERT_TRUE(python.ReloadLibrary());
  ASSERT_TRUE(teleprompter.ReloadLibrary());
  // The lengths in the file count UTF-8 bytes, not characters: this name has 12 characters but
  // takes 14 bytes. The path is stored as it was given, without being moved under
  // "pythonScripts/".
  ASSERT_TRUE(python.AddScript("Ünïcode name", "C:/scripts/a.py"));
  ASSERT_TRUE(python.AddScript("second", "b.py"));
  ASSERT_TRUE(teleprompter.CreateScript("Welcome", "Good morning, class."));
  // The reader steps through the entries by their length prefixes and then asserts that it stands
  // at the end of the file, so a missing field fails as surely as trailing bytes do. The script
  // text file is framed in the same way, with one length in front of the text.
  const std::string reader = R"(
import struct, sys
def records(path, extra):
    data = open(path, 'rb').read()
    (count,) = struct.unpack_from('<i', data, 0)
    at = 4
    out = []
    for _ in range(count):
        fields = []
        for _ in range(3 if extra else 2):
            (n,) = struct.unpack_from('<i', data, at)
            fields.append(data[at + 4:at + 4 + n].decode('utf-8'))
            at += 4 + n
        out.append('|'.join(fields))
    assert at == len(data), (at, len(data))
    return out
print(records(sys.argv[1], False))
print(records(sys.argv[2], True))
text = open(sys.argv[3], 'rb').read()
(n,) = struct.unpack_from('<i', text, 0)
assert n + 4 == len(text)
print(text[4:].decode('utf-8'))
)";
  VelmoraTest::WriteFileBytes(tmp / "records.py", reader);
  // The third argument is the text file that CreateScript wrote. A failed assert in the reader
  // ends Python with a non-zero status, and its traceback is shown if the output was captured.
  const auto result =
      VelmoraTest::RunCommand("/usr/bin/python3 '" + (tmp / "records.py").string() + "' '" +
                              PythonRecords().string() + "' '" + TeleprompterRecords().string() +
                              "' '" + (Teleprompter() / "Welcome.txt").string() + "'");
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.output,
            "['Ünïcode name|C:/scripts/a.py', 'second|b.py']\n"
            "['Welcome|scripts/Welcome.txt|']\n"
            "Good morning, class.\n");
}

TEST_F(ScriptLibraries, PositionsMoveOneStepAndTheEndsChangeNothing) {
  PythonScriptLibrary python;
  ASSERT_TRUE(python.ReloadLibrary());
  python.AddScript("a", "pa");
  python.AddScript("b", "pb");
  python.AddScript("c", "pc");
  // A second entry of the same name is accepted and kept apart by its path, which is how the test
  // tells the two apart at the end.
  python.AddScript("b", "second b");
  python.IncreasePosition("b");  // the first of the two "b" moves
  EXPECT_EQ(python.GetScriptNames(), Wide({"a", "c", "b", "b"}));
  python.DecreasePosition("a");  // at the front
  python.DecreasePosition("missing");
  python.IncreasePosition("missing");
  EXPECT_EQ(python.GetScriptNames(), Wide({"a", "c", "b", "b"}));
  // From a, c, b, b the list goes to c, a, b, b, then with each move of "c" to a, c, b, b, then a,
  // b, c, b, and last a, b, b, c.
  python.IncreasePosition("a");
  python.IncreasePosition("c");
  python.IncreasePosition("c");
  python.IncreasePosition("c");
  EXPECT_EQ(python.GetScriptNames(), Wide({"a", "b", "b", "c"}));
  // At the ends nothing changes and nothing is written.
  const std::string moved = VelmoraTest::ReadFileBytes(PythonRecords());
  const auto stamp = fs::last_write_time(PythonRecords());
  // Setting the time back an hour makes any rewrite visible. A save of an unchanged list would
  // give the same bytes, and within a coarse file clock perhaps the same time too.
  fs::last_write_time(PythonRecords(), stamp - std::chrono::hours(1));
  python.IncreasePosition("c");
  python.DecreasePosition("a");
  EXPECT_EQ(python.GetScriptNames(), Wide({"a", "b", "b", "c"}));
  EXPECT_EQ(fs::last_write_time(PythonRecords()), stamp - std::chrono::hours(1));
  EXPECT_EQ(VelmoraTest::ReadFileBytes(PythonRecords()), moved);
  // Removal deletes the script file of the first entry only.
  VelmoraTest::WriteFileBytes(Python() / "a.py", "");
  // The file to delete is found from the entry's name, not its stored path: the path here is "pa",
  // yet "a.py" goes.
  python.RemoveScript("a");
  EXPECT_FALSE(fs::exists(Python() / "a.py"));
  EXPECT_EQ(python.GetScriptNames(), Wide({"b", "b", "c"}));
  // A second object knows only what is on disk, so this shows that the moves and the removal were
  // saved. Entry 1 having the path "second b" shows that the two equal names kept their order.
  PythonScriptLibrary again;
  ASSERT_TRUE(again.ReloadLibrary());
  EXPECT_EQ(again.GetScriptNames(), Wide({"b", "b", "c"}));
  EXPECT_EQ(again.GetEntries()[1].path, "second b");
  EXPECT_TRUE(again.HasScript("c"));
  EXPECT_FALSE(again.HasScript("C"));
}

TEST_F(ScriptLibraries, TeleprompterScriptsAreCreatedRenamedAndReplaced) {
  TeleprompterScriptLibrary library;
  ASSERT_TRUE(library.ReloadLibrary());
  library.SetIsDirty(false);
  EXPECT_TRUE(library.CreateScript("Intro", "Hello"));
  EXPECT_TRUE(library.GetIsDirty());
  library.SetIsDirty(false);
  // The return value tells whether an entry was added, not whether the text was written. The flag
  // follows the list here, so it stays false as well.
  EXPECT_FALSE(library.CreateScript("Intro", "Hello again"));  // text replaced, entry kept
  EXPECT_FALSE(library.GetIsDirty());
  EXPECT_EQ(library.GetScript("Intro"), "Hello again");
  EXPECT_EQ(library.GetScriptNames(), Wide({"Intro"}));

  // The text file is renamed along with the entry while the stored path keeps the old name. The
  // text is thus looked up by name, and following the path after a rename would find no file.
  library.RenameScript("Intro", "Opening");
  EXPECT_TRUE(library.GetIsDirty());
  EXPECT_EQ(library.GetScriptNames(), Wide({"Opening"}));
  EXPECT_EQ(library.GetEntries()[0].path, "scripts/Intro.txt");  // the path stays
  EXPECT_EQ(library.GetScript("Opening"), "Hello again");        // the old text
  EXPECT_FALSE(fs::exists(Teleprompter() / "Intro.txt"));

  library.SetIsDirty(false);
  library.ReplaceScriptText("Opening", "New words");
  EXPECT_TRUE(library.GetIsDirty());
  EXPECT_EQ(library.GetScript("Opening"), "New words");
  library.SetIsDirty(false);
  // Replacing the text of an unlisted name must not create a file, or the folder would hold a text
  // that no entry shows.
  library.ReplaceScriptText("intro", "unlisted");  // case matters: nothing
  library.RenameScript("missing", "x");
  library.RemoveScript("missing");
  EXPECT_FALSE(library.GetIsDirty());
  EXPECT_FALSE(fs::exists(Teleprompter() / "intro.txt"));

  // A rename onto another script's file would lose its text: refused.
  EXPECT_TRUE(library.CreateScript("Closing", "Goodbye"));
  // "Opening" and "Closing" both have text files now. The refusal leaves both entries in place and
  // the target's text unchanged.
  library.RenameScript("Opening", "Closing");
  EXPECT_EQ(library.GetScriptNames(), Wide({"Opening", "Closing"}));
  EXPECT_EQ(library.GetScript("Closing"), "Goodbye");

  // A listed script whose file went: empty text and a warning.
  fs::remove(Teleprompter() / "Closing.txt");
  VelmoraTest::RecordingSink log;
  EXPECT_EQ(library.GetScript("Closing"), "");
  EXPECT_TRUE(log.Contains("Closing")) << log.Text();

  // Stored backslash paths are read with "/".
  const std::string records = Int(1) + Str("Old") + Str("scripts\\Old.txt") + Str("x");
  VelmoraTest::WriteFileBytes(TeleprompterRecords(), records);
  // The reload replaces the list rather than adding to it: "Opening" and "Closing" were in memory,
  // and one entry remains.
  ASSERT_TRUE(library.ReloadLibrary());
  ASSERT_EQ(library.GetEntries().size(), 1u);
  EXPECT_EQ(library.GetEntries()[0].path, "scripts/Old.txt");
  EXPECT_EQ(library.GetEntries()[0].extra, "x");
}

TEST_F(ScriptLibraries, NamesThatWouldLeaveTheFolderAreRefused) {
  TeleprompterScriptLibrary library;
  PythonScriptLibrary python;
  ASSERT_TRUE(library.ReloadLibrary());
  ASSERT_TRUE(python.ReloadLibrary());
  // Both files lie one level above the script folders, exactly where "../victim" with the
  // extension added would lead. A create or a removal that followed the name would change one of
  // them.
  VelmoraTest::WriteFileBytes(ProgramData() / "victim.txt", "keep");
  VelmoraTest::WriteFileBytes(ProgramData() / "victim.py", "keep");
  // The names cover a step to the parent, both kinds of separator, the parent itself, a leading
  // dot and the empty name.
  for (const std::string name : {"../victim", "a/b", "a\\b", "..", ".hidden", ""}) {
    SCOPED_TRACE(name);
    VelmoraTest::RecordingSink log;
    EXPECT_FALSE(library.CreateScript(name, "text"));
    EXPECT_EQ(library.GetScript(name), "");
    EXPECT_FALSE(log.Text().empty());
    // A Python entry of such a name can be filed and removed; no file goes.
    python.AddScript(name, "p");
    python.RemoveScript(name);
    EXPECT_FALSE(python.HasScript(name));
  }
  EXPECT_TRUE(library.GetScriptNames().empty());
  EXPECT_EQ(VelmoraTest::ReadFileBytes(ProgramData() / "victim.txt"), "keep");
  EXPECT_EQ(VelmoraTest::ReadFileBytes(ProgramData() / "victim.py"), "keep");
  // The folder holds no record file either, so a refused script leaves nothing behind on disk.
  EXPECT_EQ(std::distance(fs::directory_iterator(Teleprompter()), fs::directory_iterator()), 0);
}

TEST_F(ScriptLibraries, DamagedRecordFilesGiveAnErrorAndKeepWhatWasRead) {
  const std::string python =
      Int(2) + Str("one") + Str("pythonScripts/one") + Str("two") + Str("pythonScripts/two");
  const std::string teleprompter = Int(2) + Str("one") + Str("scripts/one.txt") + Str("") +
                                   Str("two") + Str("scripts/two.txt") + Str("e");
  // The size of the file up to the end of its first entry: 4 for the count, 4 + 3 for "one" and 4
  // + 17 for the path, 32 in all. From that length on, one entry can be read whole.
  const size_t firstPython = 4 + 7 + 21;
  // Here the path takes 4 + 15 bytes and the empty third string its 4 length bytes, so the first
  // entry ends at 34.
  const size_t firstTeleprompter = 4 + 7 + 19 + 4;
  for (const bool isPython : {true, false}) {
    const std::string& whole = isPython ? python : teleprompter;
    const fs::path file = isPython ? PythonRecords() : TeleprompterRecords();
    // Stops one byte short of the whole file, so each length is a damaged file. Length 0 counts
    // too: an empty record file is an error, unlike an absent one.
    for (size_t length = 0; length < whole.size(); ++length) {
      SCOPED_TRACE((isPython ? "python, " : "teleprompter, ") + std::to_string(length));
      fs::create_directories(file.parent_path());
      VelmoraTest::WriteFileBytes(file, whole.substr(0, length));
      VelmoraTest::RecordingSink log;
      PythonScriptLibrary p;
      TeleprompterScriptLibrary t;
      const bool read = isPython ? p.ReloadLibrary() : t.ReloadLibrary();
      EXPECT_FALSE(read);
      EXPECT_TRUE(log.Contains("IO Error.")) << log.Text();
      const size_t listed = isPython ? p.GetScriptNames().size() : t.GetScriptNames().size();
      // The comparison binds before the outer choice. For Python, lengths 0 to 31 list nothing and
      // 32 to 59 list the first entry, as the second is incomplete.
      EXPECT_EQ(listed, length >= (isPython ? firstPython : firstTeleprompter) ? 1u : 0u);
      // The damaged file is kept aside, never written over.
      if (isPython)
        p.AddScript("new", "n");
      else
        t.CreateScript("new", "n");
      EXPECT_EQ(VelmoraTest::ReadFileBytes(file.string() + ".unreadable"), whole.substr(0, length));
      // Clears the records and the copy set aside, so that the next length cannot pass on a copy
      // left by this one.
      fs::remove_all(ProgramData());
    }
  }
  // A negative count and the largest one, 2147483647, which a file this short cannot hold. The
  // list stays empty even though a whole entry follows, unlike a cut file, which keeps the entries
  // before the cut.
  for (const int32_t count : {-1, 0x7FFFFFFF}) {
    SCOPED_TRACE(count);
    fs::create_directories(Teleprompter());
    VelmoraTest::WriteFileBytes(TeleprompterRecords(), Int(count) + Str("a") + Str("b") + Str(""));
    VelmoraTest::RecordingSink log;
    TeleprompterScriptLibrary t;
    EXPECT_FALSE(t.ReloadLibrary());
    EXPECT_TRUE(log.Contains("IO Error. Count " + std::to_string(count))) << log.Text();
    EXPECT_TRUE(t.GetScriptNames().empty());
    fs::remove_all(ProgramData());
  }
}

}  // namespace
