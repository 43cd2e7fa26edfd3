#pragma once
// The display order shared by the narration and supplemental libraries: an
// index number for every file and folder of a library tree, its position
// among the entries of its own folder (0 first), keyed by its library path
// ("narration/Anatomy/Heart.vln", relative to the program-data location).
//
// Numbers need not be dense or unique; readers order a folder's entries by
// them. The renumbering steps look at the folder on disk (through the
// lister) to find an entry's siblings: a sibling without an entry is entered
// with 0 on the way, as a reader of the order would see it.
//
// Also the library file both write: a JSON array of {"index", "path"}
// objects in path order, JSON null when there is no entry.
//
// No lock: used under the owning library's rules.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

// The form in which the narration and supplemental libraries hand lists of
// paths to the host.
using PathList = std::vector<boost::filesystem::path>;

namespace DataLibraries {

// A library path given by the host or read from a file, in the form the
// index keys it: "\\" read as a separator (files written on other systems
// use it), "." parts dropped.
boost::filesystem::path LibraryKey(const boost::filesystem::path& path);

// The library path `path` (already a key) checked against its library's
// folder name: a relative path of plain names whose first part is `folder`
// and that names something below it. False, with `error` naming the path,
// for an empty or absolute path, ".." parts, or a path outside the folder.
bool CheckLibraryPath(const boost::filesystem::path& path, const std::string& folder,
                      std::string& error);

// The program-data folder, absolute.
boost::filesystem::path ProgramDataFolder();
// The names of the direct entries of a library folder (given by its library
// path), sorted by name so that fresh numbers are reproducible; empty when
// it is no folder.
std::vector<std::string> ListLibraryFolder(const boost::filesystem::path& folder);
// Every folder and file below a library folder, as library paths, depth
// first in the order of ListLibraryFolder (symbolic links are not followed).
void CollectLibraryTree(const boost::filesystem::path& folder,
                        std::vector<boost::filesystem::path>& folders,
                        std::vector<boost::filesystem::path>& files);

// The order of path comparison (element by element) on keys, without
// splitting them into elements.
struct LibraryPathLess {
  bool operator()(const boost::filesystem::path& a, const boost::filesystem::path& b) const;
};

class LibraryIndex {
 public:
  using Map = std::map<boost::filesystem::path, int, LibraryPathLess>;
  // The names (not paths) of the direct entries of a library folder, given
  // by its library path; empty for a folder that is not there.
  using Lister = std::function<std::vector<std::string>(const boost::filesystem::path&)>;

  explicit LibraryIndex(Lister lister) : m_lister(std::move(lister)) {}

  Map& Entries() { return m_map; }
  const Map& Entries() const { return m_map; }
  bool Has(const boost::filesystem::path& path) const { return m_map.count(path) != 0; }
  // The entry's number; a path without one is entered with 0.
  int Get(const boost::filesystem::path& path) { return m_map[path]; }
  void Set(const boost::filesystem::path& path, int index) { m_map[path] = index; }
  // The same for paths that mostly come in key order (a file being read):
  // each is looked for first at `hint`, the answer of the previous call
  // (Entries().begin() for the first).
  Map::iterator SetInOrder(Map::iterator hint, const boost::filesystem::path& path, int index) {
    return std::next(m_map.insert_or_assign(hint, path, index));
  }
  void Erase(const boost::filesystem::path& path) { m_map.erase(path); }

  // Moves `path` from `oldIndex` to `newIndex` within its folder: the
  // siblings between the two positions shift by one towards the gap.
  // False (nothing changes) when the two are equal.
  bool UpdateIndex(int newIndex, int oldIndex, const boost::filesystem::path& path);
  // The siblings of `path` (on disk, `path` itself skipped) numbered above
  // `index` move one position forward.
  void CloseGap(const boost::filesystem::path& path, int index);
  // The siblings of `path` that have an entry numbered `index` or above move
  // one position back.
  void OpenGap(const boost::filesystem::path& path, int index);
  // Re-positions an entry that a rename has already keyed under `newPath`:
  // its gap in the folder of `oldPath` closes, a gap opens at `newIndex` in
  // the folder of `newPath`, and the entry takes it. An entry without a
  // number leaves no gap to close.
  void MoveFilePath(const boost::filesystem::path& oldPath, const boost::filesystem::path& newPath,
                    int newIndex);
  // Forgets `path` and closes its gap; false when it had no entry.
  bool Remove(const boost::filesystem::path& path);
  // The entry's number goes to the key `to`. A key without a number gives
  // `to` the next free number of its folder, so nothing renamed is left out
  // of the order.
  void Rekey(const boost::filesystem::path& from, const boost::filesystem::path& to);
  // One past the highest number among the entries of `folder` (its direct
  // children); 0 when it has none. `except` is not counted.
  int NextFree(const boost::filesystem::path& folder,
               const boost::filesystem::path& except = boost::filesystem::path()) const;

  // The library file's text: styled JSON, "null" for an empty map.
  std::string ToJson() const;

  struct Element {
    boost::filesystem::path path;
    int index = 0;
  };
  // Reads a library file or a slide show's "indices.json": the elements of
  // the root array (or the member values of a root object), in document
  // order. False, with `errors` set, when the text does not parse or its
  // root is neither null, an array nor an object. An element that is not an
  // object, has a "path" that is no string, or an "index" that is not a
  // 32-bit integer is left out and described in `skipped`; a missing
  // "index" counts as 0 unless `requireIndex`.
  static bool Parse(const std::string& text, bool requireIndex, std::vector<Element>& elements,
                    std::string& errors, std::vector<std::string>& skipped);
  // The two readers Parse uses: first one for the shape the libraries
  // write (every element an object of exactly an integer "index" and a
  // string "path"), several times faster, which answers false for
  // anything else; then JsonCpp's for every text. Where the first answers
  // true, both give the same elements.
  static bool ParseCommonShape(const std::string& text, std::vector<Element>& elements);
  static bool ParseWithJsonCpp(const std::string& text, bool requireIndex,
                               std::vector<Element>& elements, std::string& errors,
                               std::vector<std::string>& skipped);

 private:
  std::vector<boost::filesystem::path> Siblings(const boost::filesystem::path& path) const;

  Lister m_lister;
  Map m_map;
};

}  // namespace DataLibraries
