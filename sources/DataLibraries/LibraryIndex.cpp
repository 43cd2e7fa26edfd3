/*
 * Turns path texts into keys, lists library folders on disk, keeps a map from key to order number,
 * and converts that map to and from JSON. Keys are compared as text, so a path must have gone
 * through LibraryKey before it is looked up; the JSON readers do that themselves, while the map
 * methods take paths as given. The renumbering steps find siblings through the lister and so
 * depend on the folder's state at the moment of the call, whereas NextFree counts map entries
 * alone. Parsing tries a narrow, fast reader first and JsonCpp second; both hand back elements and
 * leave the map untouched.
 */
#include "DataLibraries/LibraryIndex.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include <boost/filesystem/operations.hpp>
#include <memory>

#include <json/json.h>

#include "DataLibraries/LibraryFile.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBJsonText.h"

namespace fs = boost::filesystem;

namespace DataLibraries {

namespace {
// True when the text is already a key: no "\\", no empty or "." part, no
// trailing separator (the common case of paths the libraries wrote).
bool LibraryIndexIsKey(const std::string& text) {
  // An empty text counts as a key; a text ending in "/" does not.
  if (text.empty() || text.back() == '/') return text.empty();
  size_t start = 0;
  // Runs one step past the last byte, so that the final part is checked as if a separator followed
  // it.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '/') {
      if (text[i] == '\\') return false;
      continue;
    }
    const size_t length = i - start;
    // An empty part is accepted only at the very start, which lets "/a" through as an absolute
    // key. ".." also passes here: refusing it is left to CheckLibraryPath.
    if ((length == 0 && start != 0) || (length == 1 && text[start] == '.')) return false;
    start = i + 1;
  }
  return true;
}
}  // namespace

bool LibraryPathLess::operator()(const fs::path& a, const fs::path& b) const {
  // Element by element, as path comparison orders: the separator sorts
  // before every other byte.
  const std::string& x = a.native();
  const std::string& y = b.native();
  const size_t n = std::min(x.size(), y.size());
  for (size_t i = 0; i < n; ++i) {
    if (x[i] == y[i]) continue;
    // A plain byte comparison would put "a b/x" before "a/x", because a space (0x20) is less than
    // "/" (0x2f). Ranking "/" lowest puts "a/x" first, as comparing the elements "a" and "a b"
    // does, and keeps a folder's whole subtree together in the map.
    if (x[i] == '/') return true;
    if (y[i] == '/') return false;
    return static_cast<unsigned char>(x[i]) < static_cast<unsigned char>(y[i]);
  }
  // One text is the beginning of the other: the shorter goes first, so a folder precedes its
  // contents, and equal texts give false, as std::map requires.
  return x.size() < y.size();
}

fs::path LibraryKey(const fs::path& path) {
  if (LibraryIndexIsKey(path.native())) return path;
  std::string text = path.string();
  std::replace(text.begin(), text.end(), '\\', '/');
  fs::path key;
  size_t start = 0;
  // "a\.\b//c/" becomes "a/b/c": backslashes are already replaced, and empty and "." parts are
  // skipped. ".." is kept rather than resolved, so that CheckLibraryPath can still refuse it.
  while (start <= text.size()) {
    const size_t end = std::min(text.find('/', start), text.size());
    const std::string part = text.substr(start, end - start);
    if (start == 0 && part.empty() && !text.empty())
      key = "/";  // an absolute path stays absolute, so the guard sees it
    else if (!part.empty() && part != ".")
      key /= part;
    start = end + 1;
  }
  return key;
}

bool CheckLibraryPath(const fs::path& path, const std::string& folder, std::string& error) {
  // The common case without an allocation: "<folder>/" and plain names.
  const std::string& text = path.native();
  // This test may only say yes. Whatever fails it goes through the full split below, which makes
  // the decision and supplies the error text.
  if (text.size() > folder.size() + 1 && text.compare(0, folder.size(), folder) == 0 &&
      text[folder.size()] == '/' && LibraryIndexIsKey(text) &&
      text.find_first_of(std::string("\\\0", 2)) == std::string::npos &&
      text.find("/../") == std::string::npos && text.compare(text.size() - 3, 3, "/..") != 0)
    return true;
  std::vector<std::string> parts;
  if (!SplitRelativePath(path.string(), parts, error)) return false;
  // Fewer than two parts means the library folder itself was named: "narration/" splits into one
  // part, since a trailing separator adds none.
  if (parts.size() < 2 || parts.front() != folder) {
    error = "\"" + path.string() + "\" does not name anything inside the folder \"" + folder + "\"";
    return false;
  }
  return true;
}

fs::path ProgramDataFolder() {
  return SB::FileSystem::GetAbsolutePath(fs::path(), SB::Location::ProgramData);
}

std::vector<std::string> ListLibraryFolder(const fs::path& folder) {
  std::vector<std::string> names;
  const fs::path disk = ProgramDataFolder() / folder;
  boost::system::error_code ec;
  // An empty path would otherwise list the program-data folder itself. Because symlink_status does
  // not follow the last element, a folder that is itself a link gives an empty list.
  if (folder.empty() || !fs::is_directory(fs::symlink_status(disk, ec))) return names;
  SB::FileSystem::GetFileList(disk.string() + "/*", names, false);
  std::sort(names.begin(), names.end());
  return names;
}

void CollectLibraryTree(const fs::path& folder, std::vector<fs::path>& folders,
                        std::vector<fs::path>& files) {
  const fs::path root = ProgramDataFolder();
  for (const std::string& name : ListLibraryFolder(folder)) {
    const fs::path entry = folder / name;
    boost::system::error_code ec;
    // A link to a folder is not a directory by symlink_status, so it lands in `files` and the
    // recursion cannot run in a circle through it.
    if (fs::is_directory(fs::symlink_status(root / entry, ec))) {
      // Entered before its contents, so each folder stands ahead of its subfolders in `folders`.
      // Both lists are appended to, not cleared.
      folders.push_back(entry);
      CollectLibraryTree(entry, folders, files);
    } else {
      files.push_back(entry);
    }
  }
}

std::vector<fs::path> LibraryIndex::Siblings(const fs::path& path) const {
  std::vector<fs::path> siblings;
  const fs::path parent = path.parent_path();
  const std::string own = path.filename().string();
  for (const std::string& name : m_lister(parent))
    if (name != own) siblings.push_back(parent / name);
  return siblings;
}

bool LibraryIndex::UpdateIndex(int newIndex, int oldIndex, const fs::path& path) {
  // Returns before the map is written, so a path without an entry still has none afterwards.
  if (newIndex == oldIndex) return false;
  m_map[path] = newIndex;
  for (const fs::path& sibling : Siblings(path)) {
    int& w = m_map[sibling];
    // Moving from 3 to 1 turns siblings 1 and 2 into 2 and 3; moving from 1 to 3 turns siblings 2
    // and 3 into 1 and 2. A sibling just entered with 0 takes part as well: with `newIndex` 0 and
    // `oldIndex` 2 it becomes 1.
    if (w < oldIndex && w >= newIndex)
      ++w;
    else if (w > oldIndex && w <= newIndex)
      --w;
  }
  return true;
}

void LibraryIndex::CloseGap(const fs::path& path, int index) {
  for (const fs::path& sibling : Siblings(path)) {
    int& w = m_map[sibling];
    // Strictly above: siblings that share the number `index` keep it, since numbers need not be
    // unique.
    if (w > index) --w;
  }
}

void LibraryIndex::OpenGap(const fs::path& path, int index) {
  for (const fs::path& sibling : Siblings(path)) {
    // Uses find, unlike CloseGap, so that a sibling without a number stays without one instead of
    // being entered with 0 and perhaps shifted to 1.
    const auto found = m_map.find(sibling);
    if (found != m_map.end() && found->second >= index) ++found->second;
  }
}

void LibraryIndex::MoveFilePath(const fs::path& oldPath, const fs::path& newPath, int newIndex) {
  // The old number is read from under `newPath`, so Rekey or an equal step has to come first;
  // otherwise no gap is closed.
  const auto entry = m_map.find(newPath);
  if (entry != m_map.end()) {
    const int oldIndex = entry->second;
    // The entry itself is skipped by name in the old folder; when it stays
    // in its folder it is skipped by path below too.
    for (const fs::path& sibling : Siblings(oldPath)) {
      if (sibling == newPath) continue;
      int& w = m_map[sibling];
      if (w > oldIndex) --w;
    }
  }
  // The old gap must be closed before the new one opens. With a=0, b=1, c=2, d=3 and b going to 2
  // in the same folder, closing gives c=1, d=2, and opening at 2 gives d=3, so the order is a, c,
  // b, d. Opening first would leave both b and c at 2.
  OpenGap(newPath, newIndex);
  m_map[newPath] = newIndex;
}

bool LibraryIndex::Remove(const fs::path& path) {
  const auto found = m_map.find(path);
  if (found == m_map.end()) return false;
  // Copied before the erase, which invalidates `found`. CloseGap skips `path` by name, so the
  // entry does not come back even while the file is still on disk. Only this exact key goes:
  // entries below a removed folder stay in the map.
  const int index = found->second;
  m_map.erase(found);
  CloseGap(path, index);
  return true;
}

void LibraryIndex::Rekey(const fs::path& from, const fs::path& to) {
  if (from == to) {
    if (!Has(to)) m_map[to] = NextFree(to.parent_path(), to);
    return;
  }
  // Moves this one key and renumbers no sibling. After a folder rename, each entry below it needs
  // a call of its own.
  const auto found = m_map.find(from);
  int index = 0;
  if (found != m_map.end()) {
    index = found->second;
    m_map.erase(found);
  } else {
    index = NextFree(to.parent_path(), to);
  }
  // Replaces any number `to` already had.
  m_map[to] = index;
}

int LibraryIndex::NextFree(const fs::path& folder, const fs::path& except) const {
  int next = 0;
  // Goes through the whole map, not just the folder. Gaps are not filled: numbers 0 and 4 give 5.
  // INT_MAX is passed over because adding one to it would overflow.
  for (const auto& [key, index] : m_map)
    if (key != except && key.parent_path() == folder && index < INT_MAX)
      next = std::max(next, index + 1);
  return next;
}

std::string LibraryIndex::ToJson() const {
  // The first append turns the null value into an array, so an empty map is written as null
  // without a special case.
  Json::Value root(Json::nullValue);
  for (const auto& [path, index] : m_map) {
    Json::Value item(Json::objectValue);
    item["index"] = index;
    item["path"] = path.string();
    root.append(item);
  }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Json::StyledWriter writer;
  return writer.write(root);
#pragma GCC diagnostic pop
}

namespace {

// A reader for the shape the libraries write, which is most of what they
// read: an array of objects whose members are "index" (an integer) and
// "path" (a string), in any layout of white space. It gives up (false) at
// the first thing outside that shape (other members, other values, escapes
// beyond the simple ones, comments, a repeated member), and the caller then
// reads the text with JsonCpp, so both always agree on what a file holds.
class LibraryIndexFastReader {
 public:
  explicit LibraryIndexFastReader(const std::string& text)
      : m_at(text.data()), m_end(text.data() + text.size()) {}

  bool Read(std::vector<LibraryIndex::Element>& elements) {
    Space();
    // Text after the closing token, here or after "]", makes AtEnd false and leaves the verdict to
    // JsonCpp.
    if (Take("null")) return AtEnd();
    if (!Take('[')) return false;
    Space();
    if (Take(']')) return AtEnd();
    for (;;) {
      LibraryIndex::Element element;
      if (!Object(element)) return false;
      elements.push_back(std::move(element));
      Space();
      if (Take(']')) return AtEnd();
      if (!Take(',')) return false;
      Space();
    }
  }

 private:
  void Space() {
    while (m_at < m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t'))
      ++m_at;
  }
  bool Take(char c) {
    if (m_at < m_end && *m_at == c) {
      ++m_at;
      return true;
    }
    return false;
  }
  bool Take(const char* word) {
    const size_t length = std::strlen(word);
    // The remaining length is compared first, so memcmp cannot read past the end of the text.
    if (static_cast<size_t>(m_end - m_at) < length || std::memcmp(m_at, word, length) != 0)
      return false;
    m_at += length;
    return true;
  }
  bool AtEnd() {
    Space();
    return m_at == m_end;
  }
  bool String(std::string& out) {
    if (!Take('"')) return false;
    while (m_at < m_end) {
      const char c = *m_at++;
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        // Bytes from 0x20 up are copied unchanged, so UTF-8 names pass through without being
        // decoded.
        out += c;
        continue;
      }
      if (m_at == m_end) return false;
      switch (*m_at++) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        default: return false;  // \u and anything else: JsonCpp's
      }
    }
    return false;
  }
  bool Integer(int& out) {
    const bool negative = Take('-');
    if (m_at == m_end || *m_at < '0' || *m_at > '9') return false;
    // Refuses "-0" and leading zeros such as "07", leaving them to JsonCpp.
    if (*m_at == '0' &&
        (negative || (m_at + 1 < m_end && *(m_at + 1) >= '0' && *(m_at + 1) <= '9')))
      return false;
    int64_t value = 0;
    while (m_at < m_end && *m_at >= '0' && *m_at <= '9') {
      value = value * 10 + (*m_at++ - '0');
      // Stops long digit runs before they can overflow the 64-bit value. The bound is one above
      // INT_MAX because 2147483648 is still valid after a minus sign; line by line, the range
      // check after the sign is applied then refuses it without one.
      if (value > int64_t{INT_MAX} + 1) return false;
    }
    // JsonCpp counts a number like 1.0 as an integer, so such forms are passed on to it instead of
    // being cut off at the point.
    if (m_at < m_end && (*m_at == '.' || *m_at == 'e' || *m_at == 'E')) return false;
    value = negative ? -value : value;
    if (value > INT_MAX || value < INT_MIN) return false;
    out = static_cast<int>(value);
    return true;
  }
  bool Object(LibraryIndex::Element& element) {
    if (!Take('{')) return false;
    bool hasIndex = false, hasPath = false;
    std::string key, path;
    Space();
    if (Take('}')) return false;  // no "path": JsonCpp's reader reports it
    for (;;) {
      key.clear();
      if (!String(key)) return false;
      Space();
      if (!Take(':')) return false;
      Space();
      if (key == "index" && !hasIndex) {
        if (!Integer(element.index)) return false;
        hasIndex = true;
      } else if (key == "path" && !hasPath) {
        if (!String(path)) return false;
        hasPath = true;
      } else {
        return false;
      }
      Space();
      if (Take('}')) break;
      if (!Take(',')) return false;
      Space();
    }
    // A missing "index" may be acceptable, but that depends on `requireIndex`, which this reader
    // is not given.
    if (!hasIndex || !hasPath) return false;
    element.path = LibraryKey(path);
    return true;
  }

  const char* m_at;
  const char* m_end;
};

}  // namespace

bool LibraryIndex::ParseCommonShape(const std::string& text, std::vector<Element>& elements) {
  // Collected separately, because the reader may fail after several good elements; appended
  // directly, those would appear twice once JsonCpp had read the text again.
  std::vector<Element> read;
  if (!LibraryIndexFastReader(text).Read(read)) return false;
  elements.insert(elements.end(), std::make_move_iterator(read.begin()),
                  std::make_move_iterator(read.end()));
  return true;
}

bool LibraryIndex::Parse(const std::string& text, bool requireIndex, std::vector<Element>& elements,
                         std::string& errors, std::vector<std::string>& skipped) {
  // When the first reader succeeds, `errors` and `skipped` are left as the caller passed them.
  return ParseCommonShape(text, elements) ||
         ParseWithJsonCpp(text, requireIndex, elements, errors, skipped);
}

bool LibraryIndex::ParseWithJsonCpp(const std::string& text, bool requireIndex,
                                    std::vector<Element>& elements, std::string& errors,
                                    std::vector<std::string>& skipped) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  if (!SB::ParseJson(*reader, text.data(), text.data() + text.size(), &root, &errors)) return false;
  if (!root.isNull() && !root.isArray() && !root.isObject()) {
    errors = "the document is neither an array nor an object";
    return false;
  }
  int position = 0;
  for (const Json::Value& item : root) {
    // Counts from 0 and includes the elements left out, so the number in a message matches the
    // position in the document.
    const std::string where = "element " + std::to_string(position++);
    if (!item.isObject()) {
      skipped.push_back(where + " is not an object");
      continue;
    }
    const Json::Value& path = item["path"];
    const Json::Value& index = item["index"];
    if (!path.isString()) {
      skipped.push_back(where + (path.isNull() ? " has no \"path\"" : "'s \"path\" is no text"));
      continue;
    }
    // A missing index and an explicit null are treated alike: refused only under `requireIndex`. A
    // present one must fit an int, so 3000000000 or "3" in quotes is skipped in either mode.
    if (index.isNull() ? requireIndex : !index.isInt()) {
      skipped.push_back(
          where + (index.isNull() ? " has no \"index\"" : "'s \"index\" is not a 32-bit integer"));
      continue;
    }
    Element element;
    element.path = LibraryKey(path.asString());
    element.index = index.isNull() ? 0 : index.asInt();
    elements.push_back(std::move(element));
  }
  return true;
}

}  // namespace DataLibraries
