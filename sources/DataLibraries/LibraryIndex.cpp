#include "DataLibraries/LibraryIndex.h"

#include <algorithm>
#include <climits>

#include <boost/filesystem/operations.hpp>
#include <memory>

#include <json/json.h>

#include "DataLibraries/LibraryFile.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"

namespace fs = boost::filesystem;

namespace DataLibraries {

fs::path LibraryKey(const fs::path& path) {
  std::string text = path.string();
  std::replace(text.begin(), text.end(), '\\', '/');
  fs::path key;
  size_t start = 0;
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
  std::vector<std::string> parts;
  if (!SplitRelativePath(path.string(), parts, error)) return false;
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
    if (fs::is_directory(fs::symlink_status(root / entry, ec))) {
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
  if (newIndex == oldIndex) return false;
  m_map[path] = newIndex;
  for (const fs::path& sibling : Siblings(path)) {
    int& w = m_map[sibling];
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
    if (w > index) --w;
  }
}

void LibraryIndex::OpenGap(const fs::path& path, int index) {
  for (const fs::path& sibling : Siblings(path)) {
    const auto found = m_map.find(sibling);
    if (found != m_map.end() && found->second >= index) ++found->second;
  }
}

void LibraryIndex::MoveFilePath(const fs::path& oldPath, const fs::path& newPath, int newIndex) {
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
  OpenGap(newPath, newIndex);
  m_map[newPath] = newIndex;
}

bool LibraryIndex::Remove(const fs::path& path) {
  const auto found = m_map.find(path);
  if (found == m_map.end()) return false;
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
  const auto found = m_map.find(from);
  int index = 0;
  if (found != m_map.end()) {
    index = found->second;
    m_map.erase(found);
  } else {
    index = NextFree(to.parent_path(), to);
  }
  m_map[to] = index;
}

int LibraryIndex::NextFree(const fs::path& folder, const fs::path& except) const {
  int next = 0;
  for (const auto& [key, index] : m_map)
    if (key != except && key.parent_path() == folder && index < INT_MAX)
      next = std::max(next, index + 1);
  return next;
}

std::string LibraryIndex::ToJson() const {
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

bool LibraryIndex::Parse(const std::string& text, bool requireIndex, std::vector<Element>& elements,
                         std::string& errors, std::vector<std::string>& skipped) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) return false;
  if (!root.isNull() && !root.isArray() && !root.isObject()) {
    errors = "the document is neither an array nor an object";
    return false;
  }
  int position = 0;
  for (const Json::Value& item : root) {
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
