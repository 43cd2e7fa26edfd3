#include "DataLibraries/VolumeLibrary.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include <json/json.h>
#include <boost/filesystem.hpp>

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"

namespace {
constexpr const char* kLibraryFile = "VelmoraProjectsLibrary.json";

std::string Text(const Json::Value& object, const char* key) {
  const Json::Value& value = object[key];
  return value.isString() ? value.asString() : std::string();
}
}  // namespace

std::string VolumeLibrary::LibraryEntry::GetTypeString() const {
  if (type == DENSE) return "dense";
  if (type == SPARSE) return "sparse";
  return std::string();
}

std::string VolumeLibrary::GetFilePath() const {
  return SB::FileSystem::GetAbsolutePath(kLibraryFile, SB::Location::ProgramData).string();
}

bool VolumeLibrary::ReloadLibrary() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_entries.clear();
  m_hashes.clear();
  m_folders.clear();
  m_syncedFolders.clear();
  m_unreadableFile = false;
  const std::string file = GetFilePath();
  boost::system::error_code ec;
  if (!boost::filesystem::is_regular_file(file, ec)) return false;
  std::ifstream in(file, std::ios::binary);
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  Json::Value root;
  std::string errors;
  if (!in || !Json::parseFromStream(builder, in, &root, &errors) || !root.isObject()) {
    m_unreadableFile = true;
    Print(LOG_WARNING, "Failed to parse volume library: %s\nFile:%s\nline:%d\n",
          errors.empty() ? "the root is not an object" : errors.c_str(),
          "DataLibraries/VolumeLibrary", __LINE__);
    return false;
  }
  const Json::Value& projects = root["Projects"];
  if (projects.isObject()) {
    for (const std::string& key : projects.getMemberNames()) {
      const Json::Value& value = projects[key];
      if (!value.isObject()) continue;
      LibraryEntry entry;
      entry.name = Text(value, "name");
      entry.path = Text(value, "path");
      entry.voxelSize = Text(value, "voxelSize");
      entry.displayPath = Text(value, "displayPath");
      entry.notes = Text(value, "notes");
      entry.thumbnail = Text(value, "thumbnail");
      entry.grade = value["grade"].isInt() ? value["grade"].asInt() : 0;
      if (value["signed"].isInt()) {
        const int state = value["signed"].asInt();
        entry.isSigned = state == 0   ? LibraryEntry::NOT_SIGNED
                         : state == 1 ? LibraryEntry::SIGNED
                                      : LibraryEntry::UNKNOWN;
      }
      if (value["local"].isBool()) entry.local = value["local"].asBool();
      if (value["mandatory"].isBool()) entry.mandatory = value["mandatory"].asBool();
      entry.type = Text(value, "type") == "sparse" ? LibraryEntry::SPARSE : LibraryEntry::DENSE;
      entry.creationDate = Text(value, "creationDate");
      entry.dataType = Text(value, "dataType");
      m_entries[entry.name] = entry;
    }
  }
  for (const char* key : {"Folders", "SyncedFolders"}) {
    const Json::Value& list = root[key];
    if (!list.isArray()) continue;
    std::vector<std::string>& folders = key[0] == 'F' ? m_folders : m_syncedFolders;
    for (const Json::Value& folder : list)
      if (folder.isString()) folders.push_back(folder.asString());
  }
  const Json::Value& hashes = root["Hashes"];
  if (hashes.isObject())
    for (const std::string& hash : hashes.getMemberNames())
      if (hashes[hash].isString()) m_hashes[hash] = hashes[hash].asString();
  return true;
}

bool VolumeLibrary::SaveLibrary() {
  std::lock_guard<std::mutex> lock(m_mutex);
  const std::string file = GetFilePath();
  if (m_unreadableFile) {
    Print(LOG_WARNING, "The volume library was not saved: %s could not be read and would be lost\n",
          file.c_str());
    return false;
  }
  Json::Value root(Json::objectValue);
  root["Projects"] = Json::Value(Json::nullValue);
  root["Version"] = "1.2";
  for (const auto& [hash, name] : m_hashes) root["Hashes"][hash] = name;
  root["Folders"] = Json::Value(Json::arrayValue);
  for (const std::string& folder : m_folders) root["Folders"].append(folder);
  root["SyncedFolders"] = Json::Value(Json::arrayValue);
  for (const std::string& folder : m_syncedFolders) root["SyncedFolders"].append(folder);
  for (const auto& [key, entry] : m_entries) {
    Json::Value value(Json::objectValue);
    value["creationDate"] = entry.creationDate;
    value["dataType"] = entry.dataType;
    value["displayPath"] = entry.displayPath;
    value["grade"] = entry.grade;
    value["local"] = entry.local;
    value["mandatory"] = entry.mandatory;
    value["name"] = key;
    value["notes"] = entry.notes;
    value["path"] = entry.path;
    value["signed"] = static_cast<int>(entry.isSigned);
    value["thumbnail"] = entry.thumbnail;
    value["type"] = entry.GetTypeString();
    value["voxelSize"] = entry.voxelSize;
    root["Projects"][key] = value;
  }
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "   ";
  const std::string text = Json::writeString(writer, root) + "\n";
  boost::system::error_code ec;
  boost::filesystem::create_directories(boost::filesystem::path(file).parent_path(), ec);
  const std::string temporary = file + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) {
      out.close();
      boost::filesystem::remove(temporary, ec);
      Print(LOG_WARNING, "The volume library could not be written to %s\n", temporary.c_str());
      return false;
    }
  }
  boost::filesystem::rename(temporary, file, ec);
  if (ec) {
    boost::filesystem::remove(temporary, ec);
    Print(LOG_WARNING, "The volume library could not be replaced: %s\n", file.c_str());
    return false;
  }
  return true;
}

VolumeLibrary::LibraryEntry VolumeLibrary::GetEntry(const std::string& name) const {
  const auto it = m_entries.find(name);
  return it == m_entries.end() ? LibraryEntry() : it->second;
}

std::vector<VolumeLibrary::LibraryEntry> VolumeLibrary::GetLibraryEntries() const {
  std::vector<LibraryEntry> entries;
  entries.reserve(m_entries.size());
  for (const auto& [name, entry] : m_entries) entries.push_back(entry);
  return entries;
}

bool VolumeLibrary::PutEntry(const LibraryEntry& entry, const std::string& hash, bool save) {
  if (entry.name.empty()) return true;
  m_entries[entry.name] = entry;
  if (!hash.empty()) m_hashes[hash] = entry.name;
  return save ? SaveLibrary() : true;
}

void VolumeLibrary::SetEntries(const std::vector<LibraryEntry>& entries) {
  m_entries.clear();
  for (const LibraryEntry& entry : entries) m_entries[entry.name] = entry;
}
