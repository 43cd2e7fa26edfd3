// The order both indexed libraries keep: one table of renumbering cases run
// against the narration library and the supplemental library alike, each
// checked in the library and again in a fresh library read back from the
// saved file.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DataLibraries/LibraryIndex.h"
#include "DataLibraries/NarrationLibrary.h"
#include "DataLibraries/SupplementalLibrary.h"
#include "IndexedLibraryTestSupport.h"

namespace {

namespace fs = std::filesystem;

// The members the table calls, over either library.
class IndexedLibrary {
 public:
  virtual ~IndexedLibrary() = default;
  virtual std::string Folder() const = 0;
  virtual std::string Extension() const = 0;
  virtual std::string IndexFile() const = 0;
  // The old object is dropped, so whatever Index() returns afterwards was read from the saved
  // file. It also has to be called before the members that use the library, because the pointer in
  // both adapters starts out null.
  virtual void Fresh() = 0;  // a new library object, reloaded
  virtual void UpdateIndex(int newIndex, int oldIndex, const std::string& path) = 0;
  // The index is the place wanted in the folder of "to"; equal paths mean a move within one
  // folder.
  virtual void MoveFilePath(const std::string& from, const std::string& to, int index) = 0;
  virtual bool RemoveFile(const std::string& path) = 0;
  virtual bool RenameFile(const std::string& from, const std::string& to) = 0;
  virtual std::map<std::string, int> Index() = 0;
};

// Forwards to a NarrationLibrary. Index() has to ask for the numbers one path at a time, over the
// files and folders the library lists.
class NarrationUnderTest : public IndexedLibrary {
 public:
  std::string Folder() const override { return "narration"; }
  std::string Extension() const override { return ".vln"; }
  std::string IndexFile() const override { return "narrationLibrary.json"; }
  void Fresh() override {
    m_library = std::make_unique<NarrationLibrary>();
    m_library->ReloadLibrary();
  }
  void UpdateIndex(int newIndex, int oldIndex, const std::string& path) override {
    m_library->UpdateIndex(newIndex, oldIndex, path);
  }
  void MoveFilePath(const std::string& from, const std::string& to, int index) override {
    m_library->MoveFilePath(from, to, index);
  }
  bool RemoveFile(const std::string& path) override { return m_library->RemoveFile(path); }
  bool RenameFile(const std::string& from, const std::string& to) override {
    return m_library->RenameFile(from, to);
  }
  std::map<std::string, int> Index() override {
    std::map<std::string, int> index;
    // GetIndexByPath answers 0 for a path it does not know, the same as for a first entry, so only
    // paths the library lists are asked for.
    for (const auto& list : {m_library->GetFiles(), m_library->GetFolders()})
      for (const boost::filesystem::path& path : list)
        index[path.string()] = m_library->GetIndexByPath(path);
    return index;
  }

 private:
  std::unique_ptr<NarrationLibrary> m_library;
};

// Forwards like the narration adapter, but Index() works differently: this library hands out its
// whole map of numbers, which is then cut down to the listed paths.
class SupplementalUnderTest : public IndexedLibrary {
 public:
  std::string Folder() const override { return "supplemental"; }
  std::string Extension() const override { return ".png"; }
  std::string IndexFile() const override { return "supplementalLibrary.json"; }
  void Fresh() override {
    m_library = std::make_unique<SupplementalLibrary>();
    m_library->ReloadLibrary();
  }
  void UpdateIndex(int newIndex, int oldIndex, const std::string& path) override {
    m_library->UpdateIndex(newIndex, oldIndex, path);
  }
  void MoveFilePath(const std::string& from, const std::string& to, int index) override {
    m_library->MoveFilePath(from, to, index);
  }
  bool RemoveFile(const std::string& path) override { return m_library->RemoveFile(path); }
  bool RenameFile(const std::string& from, const std::string& to) override {
    return m_library->RenameFile(from, to);
  }
  std::map<std::string, int> Index() override {
    // Only what the lists name: the active list's look-ups enter strays.
    std::map<std::string, int> index;
    const auto map = m_library->GetIndexMap();
    auto add = [&](const boost::filesystem::path& path) {
      const auto found = map.find(path);
      // No table uses -1, so a listed path without an entry shows up as a mismatch instead of
      // passing for number 0.
      index[path.string()] = found == map.end() ? -1 : found->second;
    };
    // Files come grouped by kind here, so there is one list per kind to walk; the kind itself
    // plays no part in the numbering.
    for (const auto& [kind, list] : m_library->GetFiles())
      for (const boost::filesystem::path& path : list) add(path);
    for (const boost::filesystem::path& path : m_library->GetFolders()) add(path);
    return index;
  }

 private:
  std::unique_ptr<SupplementalLibrary> m_library;
};

// Entries below the library folder: "name" is a file (the library's
// extension is appended), "name/" a folder.
using Entries = std::vector<std::pair<std::string, int>>;

struct RenumberCase {
  const char* what;
  Entries before;
  // Gets the library and a function that turns a table entry into its library path, so one lambda
  // serves both folders and both extensions.
  std::function<void(IndexedLibrary&, const std::function<std::string(const std::string&)>&)> act;
  // The complete index expected after the action: an entry too many fails the comparison just as a
  // missing one does.
  Entries after;
  // Entries whose file or folder must have left the disk; empty where the action deletes or moves
  // nothing away.
  std::vector<std::string> gone;
};

// Lay() puts a table on disk and into the index file, and Expected() turns the same table into the
// map that Index() should return. Both go through PathOf(), so they agree on the paths.
class IndexedLibraries : public LibraryTest::IndexedLibraryFixture {
 protected:
  // The library path of a table entry.
  static std::string PathOf(IndexedLibrary& library, const std::string& entry) {
    // An entry must not be empty, since its last character is read. For the narration library "A/"
    // becomes "narration/A" and "A/x" becomes "narration/A/x.vln".
    const bool folder = entry.back() == '/';
    return library.Folder() + "/" +
           (folder ? entry.substr(0, entry.size() - 1) : entry + library.Extension());
  }
  // The index text is put together by hand without escaping, so names in the tables must not
  // contain quotes or backslashes. Elements are written in table order, which need not be the
  // order of their numbers.
  void Lay(IndexedLibrary& library, const Entries& entries) {
    std::string json = "[";
    for (const auto& [entry, index] : entries) {
      const std::string path = PathOf(library, entry);
      if (entry.back() == '/')
        Folder(path);
      else
        Touch(path);
      // Longer than the opening bracket means that an element is already there and needs a comma
      // after it.
      if (json.size() > 1) json += ",";
      json += "{\"index\":" + std::to_string(index) + ",\"path\":\"" + path + "\"}";
    }
    // Made even when the table is empty or has no folder entries, so the library folder is always
    // there before the index is written.
    Folder(library.Folder());
    VelmoraTest::WriteFileBytes(ProgramData() / library.IndexFile(), json + "]");
  }
  static std::map<std::string, int> Expected(IndexedLibrary& library, const Entries& entries) {
    std::map<std::string, int> expected;
    // Keyed by path, so the order of a table's rows does not matter, only the number beside each
    // entry.
    for (const auto& [entry, index] : entries) expected[PathOf(library, entry)] = index;
    return expected;
  }
};

TEST_F(IndexedLibraries, BothRenumberAsTheTableSays) {
  // Numbers count within one folder, so "A/x" and "B/g" can both be 0. UpdateIndex takes the new
  // number first, then the old one, and shifts only the siblings between the two. Taking c from 2
  // to 0 moves a to 1 and b to 2 and leaves d at 3; taking b from 1 to 3 moves c to 1 and d to 2.
  const std::vector<RenumberCase> cases = {
      {"UpdateIndex brings c from 2 to the front",
       {{"a", 0}, {"b", 1}, {"c", 2}, {"d", 3}},
       [](IndexedLibrary& l, auto p) { l.UpdateIndex(0, 2, p("c")); },
       {{"c", 0}, {"a", 1}, {"b", 2}, {"d", 3}},
       {}},
      {"UpdateIndex takes b from 1 to the back",
       {{"a", 0}, {"b", 1}, {"c", 2}, {"d", 3}},
       [](IndexedLibrary& l, auto p) { l.UpdateIndex(3, 1, p("b")); },
       {{"a", 0}, {"c", 1}, {"d", 2}, {"b", 3}},
       {}},
      {"UpdateIndex leaves the entries after the old position",
       {{"e", 0}, {"f", 1}, {"g", 2}, {"p", 3}, {"q", 4}},
       [](IndexedLibrary& l, auto p) { l.UpdateIndex(0, 3, p("p")); },
       {{"p", 0}, {"e", 1}, {"f", 2}, {"g", 3}, {"q", 4}},
       {}},
      {"UpdateIndex with equal numbers changes nothing",
       {{"a", 0}, {"b", 1}},
       [](IndexedLibrary& l, auto p) { l.UpdateIndex(1, 1, p("b")); },
       {{"a", 0}, {"b", 1}},
       {}},
      {"RenameFile then MoveFilePath takes f from A to the front of B",
       {{"A/", 0}, {"B/", 1}, {"A/x", 0}, {"A/f", 1}, {"A/y", 2}, {"B/g", 0}, {"B/h", 1}},
       [](IndexedLibrary& l, auto p) {
         // The move takes two steps: the rename moves the file and its key, and MoveFilePath then
         // settles the numbers on both sides.
         EXPECT_TRUE(l.RenameFile(p("A/f"), p("B/f")));
         // The old path is still passed although the file has already left it. A/y closes the gap
         // from 2 to 1, f takes 0 in B, and g and h go from 0 and 1 to 1 and 2.
         l.MoveFilePath(p("A/f"), p("B/f"), 0);
       },
       {{"A/", 0}, {"B/", 1}, {"A/x", 0}, {"A/y", 1}, {"B/f", 0}, {"B/g", 1}, {"B/h", 2}},
       {"A/f"}},
      {"MoveFilePath within its folder from 3 to 1",
       {{"a", 0}, {"b", 1}, {"c", 2}, {"d", 3}, {"e", 4}},
       [](IndexedLibrary& l, auto p) { l.MoveFilePath(p("d"), p("d"), 1); },
       {{"a", 0}, {"d", 1}, {"b", 2}, {"c", 3}, {"e", 4}},
       {}},
      {"RemoveFile of b closes its gap",
       {{"a", 0}, {"b", 1}, {"c", 2}},
       [](IndexedLibrary& l, auto p) { EXPECT_TRUE(l.RemoveFile(p("b"))); },
       {{"a", 0}, {"c", 1}},
       {"b"}},
      {"RemoveFile of a folder forgets all it holds",
       {{"a", 0}, {"S/", 1}, {"c", 2}, {"S/x", 0}, {"S/T/", 1}, {"S/T/y", 0}},
       [](IndexedLibrary& l, auto p) { EXPECT_TRUE(l.RemoveFile(p("S/"))); },
       {{"a", 0}, {"c", 1}},
       {"S/"}},
      {"RenameFile of a folder re-keys its entries with their numbers",
       {{"A/", 0}, {"A/p", 3}, {"A/Q/", 1}, {"A/Q/r", 2}},
       [](IndexedLibrary& l, auto p) { EXPECT_TRUE(l.RenameFile(p("A/"), p("B/"))); },
       {{"B/", 0}, {"B/p", 3}, {"B/Q/", 1}, {"B/Q/r", 2}},
       {"A/"}},
      {"RenameFile into a taken name is refused",
       {{"a", 0}, {"b", 1}},
       [](IndexedLibrary& l, auto p) { EXPECT_FALSE(l.RenameFile(p("a"), p("b"))); },
       {{"a", 0}, {"b", 1}},
       {}},
  };
  NarrationUnderTest narration;
  SupplementalUnderTest supplemental;
  // The vector type is spelled out because the two adapter pointers have different types and a
  // bare list of them would not compile.
  for (IndexedLibrary* library : std::vector<IndexedLibrary*>{&narration, &supplemental}) {
    for (const RenumberCase& item : cases) {
      SCOPED_TRACE(library->Folder() + ": " + item.what);
      // Removes the files and index files of the case before, and of the other library, so that
      // each case starts from its own table alone.
      fs::remove_all(ProgramData());
      Lay(*library, item.before);
      // Has to come after Lay(), because reloading reads the index file that Lay() writes.
      library->Fresh();
      // Stops here if the table was not read as laid out; the action's result would mean nothing
      // from a wrong start.
      ASSERT_EQ(library->Index(), Expected(*library, item.before));
      item.act(*library, [&](const std::string& entry) { return PathOf(*library, entry); });
      // Checks the numbers held in memory. After the next Fresh() the same comparison runs on what
      // was saved, so a change that was made but not written fails there.
      EXPECT_EQ(library->Index(), Expected(*library, item.after));
      library->Fresh();
      EXPECT_EQ(library->Index(), Expected(*library, item.after)) << "as saved";
      // What the index lists is on disk; what went is gone from it.
      for (const auto& [entry, index] : item.after)
        EXPECT_TRUE(Exists(PathOf(*library, entry))) << entry;
      for (const std::string& entry : item.gone)
        EXPECT_FALSE(Exists(PathOf(*library, entry))) << entry;
    }
  }
}

TEST_F(IndexedLibraries, RenamedEntriesWithoutANumberTakeTheNextFreeOne) {
  NarrationUnderTest narration;
  SupplementalUnderTest supplemental;
  for (IndexedLibrary* library : std::vector<IndexedLibrary*>{&narration, &supplemental}) {
    SCOPED_TRACE(library->Folder());
    fs::remove_all(ProgramData());
    // The numbers leave a gap on purpose: the next free one is 5, one above the highest, not the
    // unused 1 and not the count of entries, 2.
    Lay(*library, {{"a", 0}, {"b", 4}});
    const std::string stray = library->Folder() + "/stray" + library->Extension();
    const std::string named = library->Folder() + "/named" + library->Extension();
    Touch(stray);  // on disk, not in the index
    library->Fresh();
    EXPECT_TRUE(library->RenameFile(stray, named));
    // A new object reads the index back, so the number seen below is the one the rename saved.
    library->Fresh();
    // The supplemental library's active list has entered the stray with 0
    // already (every listed file has a place in the slides), which the
    // rename keeps; in the narration library it has none until the rename.
    EXPECT_EQ(library->Index()[named], library == &narration ? 5 : 0);
    EXPECT_FALSE(Exists(stray));
  }
}

// The key turns backslashes into slashes and drops ".", empty parts and a slash at the end. It
// leaves ".." and a leading slash alone: folding "narration/../x" into "x" would hide from
// CheckLibraryPath that the path leaves the folder.
TEST(LibraryKey, ReadsBothSeparatorsAndKeepsWhatTheGuardMustSee) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"narration\\A\\x.vln", "narration/A/x.vln"},  {"narration/A/", "narration/A"},
      {"narration/./A//x.vln", "narration/A/x.vln"}, {"/etc/passwd", "/etc/passwd"},
      {"narration/../x", "narration/../x"},          {"", ""},
  };
  for (const auto& [given, key] : cases)
    EXPECT_EQ(DataLibraries::LibraryKey(given).string(), key) << given;
  std::string error;
  // The bare "narration" is refused because it is the library folder itself, and "supplemental/x"
  // because it belongs under another root than the one passed in.
  for (const char* refused : {"", "narration", "/narration/x", "narration/../x", "supplemental/x",
                              "narration/a/../../x"}) {
    EXPECT_FALSE(
        DataLibraries::CheckLibraryPath(DataLibraries::LibraryKey(refused), "narration", error))
        << refused;
    EXPECT_FALSE(error.empty());
  }
  EXPECT_TRUE(DataLibraries::CheckLibraryPath("narration/a/b.vln", "narration", error));
}

TEST(LibraryIndexFile, SkipsMalformedElementsAndRefusesOtherRoots) {
  std::vector<DataLibraries::LibraryIndex::Element> elements;
  std::vector<std::string> skipped;
  std::string errors;
  // Eight elements, of which two are read and six skipped: 3 is not an object, "x" and 1.5 are not
  // integers, one path is an array, one element has no path, and 99999999999 does not fit an int.
  // A bad element does not fail the whole text.
  ASSERT_TRUE(DataLibraries::LibraryIndex::Parse(
      R"([{"index":1,"path":"n/a"}, 3, {"index":"x","path":"n/b"}, {"index":1.5,"path":"n/c"},
          {"index":2,"path":["n/d"]}, {"path":"n/e"}, {"index":4}, {"index":99999999999,"path":"n/f"}])",
      false, elements, errors, skipped));
  ASSERT_EQ(elements.size(), 2u);
  EXPECT_EQ(elements[0].path, "n/a");
  EXPECT_EQ(elements[0].index, 1);
  EXPECT_EQ(elements[1].path, "n/e");  // no "index": 0
  EXPECT_EQ(elements[1].index, 0);
  EXPECT_EQ(skipped.size(), 6u);
  elements.clear();
  skipped.clear();
  // With true as the second argument the number is required, so the element that counted as 0
  // above is now skipped. The call still succeeds.
  ASSERT_TRUE(
      DataLibraries::LibraryIndex::Parse(R"([{"path":"n/e"}])", true, elements, errors, skipped));
  EXPECT_TRUE(elements.empty());
  EXPECT_EQ(skipped.size(), 1u);
  // Three ways of writing an empty library; the narration library itself saves "null" for an empty
  // tree.
  for (const char* empty : {"null", "{}", "[]"}) {
    elements.clear();
    EXPECT_TRUE(DataLibraries::LibraryIndex::Parse(empty, false, elements, errors, skipped));
    EXPECT_TRUE(elements.empty());
  }
  // "42" and "\"text\"" are valid JSON, but their root is neither a list nor one of the empty
  // forms, so they fail like broken text.
  for (const char* bad : {"", "not json", "[", "42", "\"text\""})
    EXPECT_FALSE(DataLibraries::LibraryIndex::Parse(bad, false, elements, errors, skipped)) << bad;
}

// ParseCommonShape may only accept a text when it yields exactly what JsonCpp yields. Anything
// else it has to decline, and Parse must then give JsonCpp's answer. Widening the quick reader
// means keeping that agreement.
TEST(LibraryIndexFile, TheQuickReaderAgreesWithJsonCppOrLeavesTheTextToIt) {
  using Element = DataLibraries::LibraryIndex::Element;
  auto same = [](const std::vector<Element>& a, const std::vector<Element>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i].path != b[i].path || a[i].index != b[i].index) return false;
    return true;
  };
  struct Case {
    const char* text;
    // The answer expected from ParseCommonShape; false does not mean that the text is bad JSON,
    // only that the quick reader leaves it alone.
    bool quick;  // the shape the libraries write
  };
  const std::vector<Case> cases = {
      {"null", true},
      {" [ ] ", true},
      {"[\n   {\n      \"index\" : 2,\n      \"path\" : \"narration\\\\A\\\\x.vln\"\n   }\n]\n",
       true},
      {R"([{"path":"n/a\"b\/c\t","index":-2147483648},{"index":2147483647,"path":"n/b"}])", true},
      {R"([{"index":0,"path":"n/\u00e9"}])", false},
      {R"([{"index":1.0,"path":"n/a"}])", false},
      {R"([{"index":1e2,"path":"n/a"}])", false},
      {R"([{"index":2147483648,"path":"n/a"}])", false},
      {R"([{"index":01,"path":"n/a"}])", false},
      {R"([{"index":1,"path":"n/a","extra":true}])", false},
      {R"([{"index":1,"index":2,"path":"n/a"}])", false},
      {R"([{"index":1}])", false},
      {R"([{"path":"n/a"}])", false},
      {"[{\"index\":1,\"path\":\"n/a\"}] // note", false},
      {R"({"a":{"index":1,"path":"n/a"}})", false},
      {R"([{"index":1,"path":"n/a"},])", false},
      {R"([{"index":1,"path":"n/a"}] x)", false},
      {"[{\"index\":1,\"path\":\"n/\ta\"}]", false},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.text);
    std::vector<Element> quick, full, parsed;
    std::vector<std::string> skipped;
    std::string errors;
    EXPECT_EQ(DataLibraries::LibraryIndex::ParseCommonShape(item.text, quick), item.quick);
    // JsonCpp's verdict is the yardstick, whichever way it goes; the table does not say which of
    // the declined texts it reads.
    const bool read =
        DataLibraries::LibraryIndex::ParseWithJsonCpp(item.text, false, full, errors, skipped);
    if (item.quick) {
      ASSERT_TRUE(read) << errors;
      EXPECT_TRUE(same(quick, full));
    }
    skipped.clear();
    // Parse has to return the same verdict and the same elements as JsonCpp, whether it took the
    // quick way or not.
    EXPECT_EQ(DataLibraries::LibraryIndex::Parse(item.text, false, parsed, errors, skipped), read);
    EXPECT_TRUE(same(parsed, full));
  }
}

}  // namespace
