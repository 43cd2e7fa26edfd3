/*
 * Captures the render settings of a project's current experiment as named records, keeps them in a
 * binary file and writes a chosen one into a project. AddShaderSetting reads the project's keys
 * into a fresh record, appends it and saves; LoadShaderSetting turns a record into a list of key
 * changes handed over in one call. A single template names the record's fields for reading and
 * writing alike. Find picks the first record of a name, and loading, removing and moving start
 * from it.
 */
#include "DataLibraries/ShaderSettingLibrary.h"

#include <cstring>
#include <stdexcept>

#include <boost/filesystem/operations.hpp>

#include "DataLibraries/LibraryDocuments.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "serialisation/SBSerialisation.h"

namespace {

constexpr const char* kShaderSettingFolder = "shaderSettings";
constexpr const char* kShaderSettingFile = "shaderSettings/ShaderSettingRecords.bin";
constexpr const char* kShaderSettingWhat = "render-setting library";
constexpr const char* kShaderSettingRenders = "renders::";
// The fewest bytes a record takes: version, three counted fields, a count.
constexpr size_t kShaderSettingMinRecord = 20;

// Serves both directions: Record is const when writing and filled in when reading. The order of
// the lines is the file format, and the version must come first because the last two lines test
// it, when reading with the value just taken from the stream.
template <class Stream, class Record>
void ShaderSettingSerialize(Stream& s, Record& record) {
  SB::Serialize(s, record.version);
  SB::Serialize(s, record.name);
  SB::Serialize(s, record.activeRenderer);
  SB::Serialize(s, record.palette);
  SB::Serialize(s, record.renders);
  // A version 2 record has the colour switch but no renderer version, so reading one leaves
  // activeRendererVersion at its default of 1.
  if (record.version > 1) SB::Serialize(s, record.colorSwitch);
  if (record.version > 2) SB::Serialize(s, record.activeRendererVersion);
}

// The line printed is the one in this function, so `why` has to say by itself which record and
// which step it concerns.
void ShaderSettingWarn(const std::string& why) {
  Print(LOG_WARNING, "Render settings: %s\nFile:%s\nline:%d\n", why.c_str(), __FILE__, __LINE__);
}

}  // namespace

namespace DataLibraries {

void ParseShaderSettingRecords(const std::string& bytes,
                               std::vector<ShaderSettingLibrary::ShaderSetting>& records) {
  records.clear();
  SB::FileHandle handle(new SB::MemoryFileNoCopy(bytes.data(), bytes.size()),
                        boost::filesystem::path());
  SB::StreamReader stream(handle);
  int32_t count = 0;
  SB::Serialize(stream, count);
  // The smallest record is version 1 with empty strings and no renders: version, two string
  // counts, palette and the count of renders, 4 bytes each, 20 in all. A count of 1000 therefore
  // needs at least 20000 bytes left.
  SB::Detail::CheckCount(stream, count, kShaderSettingMinRecord);
  for (int32_t i = 0; i < count; ++i) {
    // What an older version lacks keeps the default record's values.
    ShaderSettingLibrary::ShaderSetting record;
    ShaderSettingSerialize(stream, record);
    records.push_back(std::move(record));
  }
}

std::string ShaderSettingRecordBytes(
    const std::vector<ShaderSettingLibrary::ShaderSetting>& records) {
  SB::FileHandle handle(new SB::MemoryFileAppenable(), boost::filesystem::path());
  SB::StreamWriter stream(handle);
  SB::Serialize(stream, SB::Detail::CountToWrite(records.size()));
  for (const ShaderSettingLibrary::ShaderSetting& record : records)
    ShaderSettingSerialize(stream, record);
  return std::string(handle.GetPointerConst(), handle.GetSize());
}

}  // namespace DataLibraries

// Until a reload has read the file, a save must not take an existing one for its own.
ShaderSettingLibrary::ShaderSettingLibrary() { m_file.MarkUnreadable(); }

bool ShaderSettingLibrary::ReloadLibrary() {
  // Emptied before anything can fail, so records of an earlier load never mix with those of this
  // one.
  m_shaderSettings.clear();
  namespace fs = boost::filesystem;
  DataLibraries::LibraryFile& file = DataLibraries::FileAt(m_file, kShaderSettingFile);
  const fs::path folder =
      SB::FileSystem::GetAbsolutePath(kShaderSettingFolder, SB::Location::ProgramData);
  boost::system::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    fs::create_directories(folder, ec);
    // A folder that was missing held no record file, so there is nothing for the next save to keep
    // aside.
    file.MarkReadable();
    return true;
  }
  std::string bytes;
  const DataLibraries::FileLoad load =
      DataLibraries::ReadLibraryBytes(file, kShaderSettingWhat, bytes);
  // Without a file the list stays empty and none is written; the first save creates it.
  if (load == DataLibraries::FileLoad::Absent) return true;
  if (load == DataLibraries::FileLoad::Unreadable) return false;
  try {
    DataLibraries::ParseShaderSettingRecords(bytes, m_shaderSettings);
  } catch (const std::exception& error) {
    // The list may now hold only part of the file. The mark makes the next save keep the damaged
    // file instead of replacing it with the shorter list.
    file.MarkUnreadable();
    DataLibraries::WarnAboutLibrary(
        file, kShaderSettingWhat,
        std::string("could not be read whole (") + error.what() + "); " +
            std::to_string(m_shaderSettings.size()) +
            " records were read, and the file is kept aside at the next save");
    return false;
  }
  file.MarkReadable();
  return true;
}

bool ShaderSettingLibrary::SaveLibrary() {
  std::string bytes;
  try {
    // Serialised in memory first, so an exception leaves the file on disk untouched.
    bytes = DataLibraries::ShaderSettingRecordBytes(m_shaderSettings);
  } catch (const std::exception& error) {
    DataLibraries::WarnAboutLibrary(m_file, kShaderSettingWhat,
                                    std::string("was not saved: ") + error.what());
    return false;
  }
  return DataLibraries::SaveLibraryText(DataLibraries::FileAt(m_file, kShaderSettingFile),
                                        kShaderSettingWhat, bytes);
}

// Exact, case-sensitive comparison from the front. Of two records with one name the earlier is
// found, and the later is reached only once that one is removed or moved behind it.
int ShaderSettingLibrary::Find(const std::string& name) const {
  for (size_t i = 0; i < m_shaderSettings.size(); ++i)
    if (m_shaderSettings[i].name == name) return static_cast<int>(i);
  return -1;
}

bool ShaderSettingLibrary::AddShaderSetting(const std::string& name, ProjectIO::Project& project) {
  ProjectIO::DBAccessor db = project.GetDBAccessor();
  // For experiment "exp1" this is "exp1::". The raw read and the prefix listing below take whole
  // keys, while GetExperimentValue is given the bare name.
  const std::string scope = db.GetCurrentExperiment() + "::";
  ShaderSetting record;
  record.name = name;
  // The record stays local until all values are read, so a value that does not decode abandons it
  // without touching the list.
  try {
    record.activeRenderer = db.GetExperimentValue<std::string>("activeRenderer_v2", "");
    if (!record.activeRenderer.empty()) {
      record.activeRendererVersion = 2;
    } else {
      // The older key counts only when the newer one is absent or empty; activeRendererVersion
      // then stays 1, which LoadShaderSetting uses to choose the key it writes.
      record.activeRenderer = db.GetExperimentValue<std::string>("activeRenderer", "");
    }

    // The palette key the engine stores, as the record's number.
    bool havePalette = false;
    const std::string hash = db.GetExperimentValue<std::string>("paletteHash", "");
    if (hash == RenderSchemes::k_transferFunctionPaletteID) {
      record.palette = -2;
      havePalette = true;
    } else if (!hash.empty()) {
      // The table runs from number to key, so finding the number for a key means walking it.
      for (const auto& [index, key] : GetOldPalettes()) {
        if (key != hash) continue;
        record.palette = index;
        havePalette = true;
        break;
      }
      if (!havePalette)
        ShaderSettingWarn("the palette " + hash + " of \"" + name +
                          "\" is not a built-in colour map and is not carried");
    }
    // Also reached when the palette key matched no built-in map: the older number is then the best
    // the record can hold. With neither key stored, the palette stays 0.
    if (!havePalette) {
      std::string raw;
      if (db.GetValue((scope + "palette").c_str(), raw)) {
        if (raw.size() >= 4) {
          // Copied bytewise because the string's data need not be aligned for an int32. Only the
          // first 4 bytes count, in the machine's byte order.
          std::memcpy(&record.palette, raw.data(), 4);
        } else {
          ShaderSettingWarn("the stored palette of \"" + name + "\" holds " +
                            std::to_string(raw.size()) + " bytes, not 4; captured as 0");
        }
      }
    }

    std::vector<std::pair<std::string, std::string>> renders;
    if (!db.GetAllWithPrefix<std::string>((scope + kShaderSettingRenders).c_str(), renders)) {
      ShaderSettingWarn("the \"renders::\" keys of \"" + name +
                        "\" could not be listed; nothing was captured");
      return false;
    }
    record.renders = std::move(renders);
    record.colorSwitch = db.GetExperimentValue<std::vector<int32_t>>("colorSwitch::", {});
  } catch (const std::exception& error) {
    ShaderSettingWarn("\"" + name + "\" was not captured: a stored value does not decode (" +
                      error.what() + ")");
    return false;
  }
  m_shaderSettings.push_back(std::move(record));
  return SaveLibrary();
}

bool ShaderSettingLibrary::LoadShaderSetting(const std::string& name, ProjectIO::Project& project) {
  const int index = Find(name);
  if (index < 0) return false;
  const ShaderSetting& record = m_shaderSettings[static_cast<size_t>(index)];
  ProjectIO::DBAccessor db = project.GetDBAccessor();
  const std::string scope = db.GetCurrentExperiment() + "::";
  using Change = ProjectIO::DBAccessor::KeyChange;
  // The changes are gathered first and applied together at the end, so leaving early writes
  // nothing.
  std::vector<Change> changes;
  // Takes bytes already encoded for the store: strings pass through `text`, whereas the palette
  // goes in as 4 bare bytes.
  const auto put = [&](const std::string& key, const std::string& bytes) {
    changes.push_back(Change{scope + key, bytes, false});
  };
  const auto erase = [&](const std::string& key) {
    changes.push_back(Change{scope + key, "", true});
  };
  const auto text = [](const std::string& value) {
    return ProjectIO::Detail::EncodeValue<std::string>(value);
  };

  if (record.activeRendererVersion == 2) {
    put("activeRenderer_v2", text(record.activeRenderer));
    // The keys of the other generation have to go. A capture looks at "activeRenderer_v2" first,
    // so a leftover there would win over an older-style renderer written below.
    for (const char* key : {"activeRenderer", "activeRenderer1", "activeRenderer2"}) erase(key);
  } else {
    put("activeRenderer", text(record.activeRenderer));
    for (const char* key : {"activeRenderer_v2", "activeRenderer1_v2", "activeRenderer2_v2"})
      erase(key);
  }

  std::string raw(4, '\0');
  std::memcpy(raw.data(), &record.palette, 4);
  put("palette", raw);
  // The key the engine reads after the legacy number: the matching one, or
  // empty (the number decides) for a number without a known map.
  std::string hash;
  if (record.palette == -2) {
    hash = RenderSchemes::k_transferFunctionPaletteID;
  } else {
    const auto known = GetOldPalettes().find(record.palette);
    if (known != GetOldPalettes().end()) hash = known->second;
  }
  // Written even when empty, because a key left from the target's earlier palette would otherwise
  // outrank the number just put.
  put("paletteHash", text(hash));

  for (const auto& [key, value] : record.renders) {
    // The captured experiment's prefix ends at the first "::" (experiment
    // names hold no ':'); the rest names the key in any experiment.
    const size_t end = key.find("::");
    // In "exp1::renders::a" the "::" is at 4 and the comparison starts at 6. Loaded into "exp2",
    // the key becomes "exp2::renders::a". The start never passes the string's end, since the two
    // colons were found before it.
    if (end == std::string::npos ||
        key.compare(end + 2, std::strlen(kShaderSettingRenders), kShaderSettingRenders) != 0) {
      ShaderSettingWarn("the key \"" + key + "\" of \"" + name +
                        "\" holds no \"renders::\" element; skipped");
      continue;
    }
    put(key.substr(end + 2), text(value));
  }
  // A version 1 record knows no colour switch, so the target keeps the one it has.
  if (record.version >= 2)
    put("colorSwitch::", ProjectIO::Detail::EncodeValue<std::vector<int32_t>>(record.colorSwitch));

  if (!db.ApplyChanges(changes)) {
    ShaderSettingWarn("\"" + name + "\" was not written into the project (see above)");
    return false;
  }
  return true;
}

void ShaderSettingLibrary::RemoveShaderSetting(const std::string& name) {
  const int index = Find(name);
  if (index < 0) return;
  m_shaderSettings.erase(m_shaderSettings.begin() + index);
  SaveLibrary();
}

void ShaderSettingLibrary::Move(const std::string& name, int step) {
  const int index = Find(name);
  const int other = index + step;
  // An unlisted name gives index -1, and a step of +1 would turn that into a valid 0, hence the
  // separate test of `index`. At either end of the list the call does nothing.
  if (index < 0 || other < 0 || other >= static_cast<int>(m_shaderSettings.size())) return;
  std::swap(m_shaderSettings[static_cast<size_t>(index)],
            m_shaderSettings[static_cast<size_t>(other)]);
  // Read back what was written; a failed save keeps the move in memory.
  if (SaveLibrary()) ReloadLibrary();
}

void ShaderSettingLibrary::IncreasePosition(const std::string& name) { Move(name, +1); }
void ShaderSettingLibrary::DecreasePosition(const std::string& name) { Move(name, -1); }

std::vector<std::string> ShaderSettingLibrary::GetShaderSettingNames() const {
  std::vector<std::string> names;
  for (const ShaderSetting& record : m_shaderSettings) names.push_back(record.name);
  return names;
}
