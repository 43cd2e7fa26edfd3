// Mask metadata of an experiment: names, tags, colour maps, region masks and
// the mask settings file.

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "Foundation/Voxels/RasterSerialisation.h"
#include "ProjectFileIO/ProjectMeta/DBIterator.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "ProjectFileIO/ProjectMeta/MaskSettingsCSV.h"
#include "ProjectFileIO/ProjectMeta/ProjectMeta.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"

// Default colours, used by id modulo 24: id 25 takes entry 1. Red is in the lowest byte, then
// green, then blue, so 0x0000FF is pure red; the top byte is zero.
const uint32_t ProjectMeta::s_defaultMaskColors[24] = {
    0x0000FF, 0x00FF80, 0xFFFF00, 0xFF0080, 0x4070FF, 0x40FF70, 0xFFD040, 0xFF40D0,
    0x80C0FF, 0x80FF80, 0xFFC080, 0xFF80FF, 0x00C0FF, 0x40FF00, 0xFF4000, 0xC000FF,
    0x40FFFF, 0xA0FF40, 0xFF4040, 0xA040FF, 0x80FFE0, 0xE0FF80, 0xFF80A0, 0xA080FF,
};

namespace {

constexpr const char* kMaskTagsKey = "maskTags";
constexpr const char* kMaskSpecificTagsPrefix = "maskSpecificTags::";
constexpr const char* kMaskNamePrefix = "mask::";
constexpr const char* kRoiMaskPrefix = "roiMask::";
constexpr int kMapSide = 256;
// One four-byte texel for each 16-bit id: 256 x 256 = 65536 texels, 262144 bytes. The texel index
// is the id itself, so an id needs no range check.
constexpr size_t kMapBytes = size_t{kMapSide} * kMapSide * 4;

std::string NameKey(uint16_t id) { return kMaskNamePrefix + std::to_string(id); }
std::string TagsKey(uint16_t id) { return kMaskSpecificTagsPrefix + std::to_string(id); }
std::string ColorMapKey(uint8_t n) { return "maskColorMap::" + std::to_string(n); }

// The id at the end of a stored key ("mask::7"); false (logged) when the key
// does not end in a mask id.
bool IdOfKey(const std::string& key, uint16_t& id) {
  // The key arrives with its experiment scope, as in "default::mask::7"; cutting after the last
  // colon leaves "7" whatever comes before it.
  const size_t colon = key.find_last_of(':');
  const std::string digits = colon == std::string::npos ? key : key.substr(colon + 1);
  uint32_t value = 0;
  // Five digits keep the value at 99999 or less, so the sum cannot overflow; 70000 gets through
  // here and is refused by the range check below. Leading zeros are accepted, so "007" gives id 7.
  bool ok = !digits.empty() && digits.size() <= 5;
  for (char c : digits) {
    if (c < '0' || c > '9') ok = false;
    if (ok) value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (!ok || value > 65535) {
    Print(LOG_WARNING, "Mask metadata: the key \"%s\" does not end in a mask id; skipped.",
          ProjectIO::PrintableKey(key).c_str());
    return false;
  }
  id = static_cast<uint16_t>(value);
  return true;
}

// True when the raster has the layout of a colour map.
bool IsColorMapLayout(const Raster& map) {
  // Callers copy kMapBytes from the map and index it by id without further checks, so both the
  // dimensions and the byte count have to match here.
  return map.Valid() && map.GetDataType() == Raster::RGBA8 &&
         map.GetSize() == glm::ivec3(kMapSide, kMapSide, 1) && map.GetDataSize() == kMapBytes;
}

int PaletteColor(uint32_t id) {
  return static_cast<int>(ProjectMeta::s_defaultMaskColors[id % 24]);
}

int TexelColor(const uint8_t* texels, uint32_t id) {
  const uint8_t* t = texels + size_t{id} * 4;
  // Packs the texel as the palette does, red lowest: the bytes 10, 20, 30, 0 give 0x1E140A. The
  // fourth byte lands in the top bits.
  return static_cast<int>(uint32_t{t[0]} | uint32_t{t[1]} << 8 | uint32_t{t[2]} << 16 |
                          uint32_t{t[3]} << 24);
}

// The string layout of the store (int32 byte count, then the bytes), built
// directly: an import encodes tens of thousands of names.
std::string EncodeName(const std::string& name) {
  // These bytes are read back by the store's ordinary string decoding, so the layout must stay
  // equal to it: "ab" takes six bytes, a count of 2 and the two characters.
  const int32_t size = static_cast<int32_t>(name.size());
  std::string bytes(sizeof size + name.size(), '\0');
  std::memcpy(bytes.data(), &size, sizeof size);
  std::memcpy(bytes.data() + sizeof size, name.data(), name.size());
  return bytes;
}

bool Contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Removes one occurrence and keeps the order of the rest; the result tells the callers whether the
// list has to be stored again.
bool RemoveFirst(std::vector<std::string>& list, const std::string& item) {
  const auto it = std::find(list.begin(), list.end(), item);
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}

}  // namespace

// ---- Colour maps ----

bool ProjectMeta::ReadMaskColorMap(uint8_t colorMap, Raster& map) {
  // True means a usable map. False means that there is none, or that it cannot be decoded or has
  // the wrong layout; the map is then left empty, which callers take as the sign to use the
  // default palette. A database failure is thrown instead.
  const std::string key = ColorMapKey(colorMap);
  try {
    map = dbAccessor.GetExperimentValue(key.c_str(), Raster());
  } catch (const ProjectIO::DBError&) {
    throw;  // the database failed: nothing may be written over the map
  } catch (const std::exception& e) {
    Print(LOG_WARNING,
          "Mask colour map %d of \"%s\" cannot be decoded (%s); the default "
          "palette is used.",
          int{colorMap}, dbAccessor.GetCurrentExperiment().c_str(), e.what());
    // Callers test map.Valid() and ignore the return value, so a rejected map must not stay in the
    // output.
    map = Raster();
    return false;
  }
  if (!map.Valid()) return false;
  if (!IsColorMapLayout(map)) {
    Print(LOG_WARNING,
          "Mask colour map %d of \"%s\" is not a 256 x 256 RGBA8 map; the default "
          "palette is used.",
          int{colorMap}, dbAccessor.GetCurrentExperiment().c_str());
    map = Raster();
    return false;
  }
  return true;
}

bool ProjectMeta::ComposeMaskColorMap(uint8_t colorMap, const std::vector<uint16_t>& ids,
                                      const std::vector<uint8_t>& colors, Raster& result) {
  // Colours come in steps of four bytes per id, so 3 ids need 12 bytes. The check comes before any
  // read of the array; surplus bytes are ignored.
  if (colors.size() < ids.size() * 4) {
    Print(LOG_ERROR,
          "UpdateMaskColorMap: %zu ids need %zu colour bytes, %zu were given; "
          "nothing changed.",
          ids.size(), ids.size() * 4, colors.size());
    return false;
  }
  // Starts from the stored map, or from the palette if there is none, and then lays the given
  // colours over it, so ids that are not listed keep the colour they had. Nothing is written to
  // the database here; the caller stores the result.
  Raster stored;
  try {
    ReadMaskColorMap(colorMap, stored);
  } catch (const std::exception&) {
    return false;  // logged by the accessor
  }
  result = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(kMapSide, kMapSide, 1));
  if (!IsColorMapLayout(result)) return false;
  uint8_t* texels = result.GetData();
  if (stored.Valid()) {
    std::memcpy(texels, stored.GetData(), kMapBytes);
  } else {
    // Fills in every id, 0 included, because once a map is stored, lookups no longer turn to the
    // palette. Id 25 gets 0x00FF80, the bytes 80 FF 00 00.
    for (uint32_t i = 0; i < 65536; ++i) {
      const uint32_t color = s_defaultMaskColors[i % 24];
      std::memcpy(texels + size_t{i} * 4, &color, 4);  // R, G, B, 0 in a little-endian word
    }
  }
  for (size_t k = 0; k < ids.size(); ++k) {
    // Only red, green and blue are copied; the fourth byte of the texel stays as it was. For k = 1
    // and id 300, bytes 4 to 6 go to 1200 to 1202. If an id is listed twice, the later colour
    // wins.
    std::memcpy(texels + size_t{ids[k]} * 4, colors.data() + 4 * k, 3);
  }
  return true;
}

bool ProjectMeta::UpdateMaskColorMap(const std::string& experiment,
                                     const std::vector<uint16_t>& ids,
                                     const std::vector<uint8_t>& colors, uint8_t colorMap) {
  // Selection comes first because the accessor calls that follow take only a key and work in the
  // current experiment.
  if (!SelectExperiment(experiment)) return false;
  Raster map;
  if (!ComposeMaskColorMap(colorMap, ids, colors, map)) return false;
  // The map is one stored value, so changing a single colour rewrites all of it. A stored map that
  // could not be decoded is replaced by the palette with the new colours.
  return dbAccessor.PutExperimentValue(ColorMapKey(colorMap).c_str(), map);
}

std::map<uint16_t, int> ProjectMeta::GetMaskIdColorMap(const std::string& experiment,
                                                       uint8_t colorMap) {
  // Asks for ids 1 to 65535; id 0 is left out.
  std::vector<uint16_t> ids(65535);
  for (uint32_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<uint16_t>(i + 1);
  return GetMaskIdColorMap(experiment, ids, colorMap);
}

std::map<uint16_t, int> ProjectMeta::GetMaskIdColorMap(const std::string& experiment,
                                                       const std::vector<uint16_t>& ids,
                                                       uint8_t colorMap) {
  if (!SelectExperiment(experiment)) return {};
  Raster map;
  // The result is not needed, since an unusable map is left empty and the loop then takes palette
  // colours. A database failure passes through to the caller, unlike in ComposeMaskColorMap.
  ReadMaskColorMap(colorMap, map);
  std::map<uint16_t, int> colors;
  for (uint16_t id : ids) {
    colors[id] = map.Valid() ? TexelColor(map.GetData(), id) : PaletteColor(id);
  }
  return colors;
}

// ---- Names ----

void ProjectMeta::RenameMask(const std::string& experiment, const std::string& name, uint16_t id) {
  if (!SelectExperiment(experiment)) return;
  dbAccessor.PutExperimentValue(NameKey(id).c_str(), name);
}

void ProjectMeta::ResetMaskNames(const std::string& experiment, const std::vector<uint16_t>& ids) {
  if (!SelectExperiment(experiment)) return;
  // Deletes the entries instead of storing empty names, so GetMaskNamesByIDs falls back to the
  // number. Tags and colours are untouched.
  for (uint16_t id : ids) dbAccessor.DeleteExperimentKey(NameKey(id).c_str());
}

// Selects no experiment: it works on whichever is current, so the caller must have selected the
// right one. The colour of the id is kept.
void ProjectMeta::RemoveMaskNameAndTagsByID(uint16_t id) {
  dbAccessor.DeleteExperimentKey(NameKey(id).c_str());
  dbAccessor.DeleteExperimentKey(TagsKey(id).c_str());
}

std::map<uint16_t, std::string> ProjectMeta::GetMaskIdNameMap(const std::string& experiment) {
  if (!SelectExperiment(experiment)) return {};
  std::map<uint16_t, std::string> names = StoredMaskNames();
  // emplace leaves an existing entry alone, so stored names survive and only the gaps get an empty
  // one. The counter is 32 bits wide because a 16-bit one would wrap from 65535 to 0 and the loop
  // would not end.
  for (uint32_t id = 1; id <= 65535; ++id) names.emplace(static_cast<uint16_t>(id), std::string());
  return names;
}

std::map<uint16_t, std::string> ProjectMeta::GetStoredMaskNames(const std::string& experiment) {
  if (!SelectExperiment(experiment)) return {};
  return StoredMaskNames();
}

std::map<uint16_t, std::string> ProjectMeta::StoredMaskNames() {
  std::map<uint16_t, std::string> names;
  std::vector<std::pair<std::string, std::string>> stored;
  // The prefix ends in "::", which keeps out other keys that begin with "mask", such as "maskTags"
  // and "maskColorMap::1".
  const ProjectIO::ComposedKey prefix = dbAccessor.ScopedKey(kMaskNamePrefix);
  dbAccessor.GetAllWithPrefix(prefix.c_str(), stored);
  for (auto& [key, name] : stored) {
    uint16_t id = 0;
    // Assignment lets the last key win when two give the same id: "mask::07" sorts before
    // "mask::7", so the name under "mask::7" is kept.
    if (IdOfKey(key, id)) names[id] = std::move(name);
  }
  return names;
}

std::vector<std::string> ProjectMeta::GetMaskNamesByIDs(const std::string& experiment,
                                                        const std::vector<uint16_t>& ids) {
  if (!SelectExperiment(experiment)) return {};
  std::vector<std::string> names;
  names.reserve(ids.size());
  for (uint16_t id : ids) {
    std::string name = dbAccessor.GetExperimentValue(NameKey(id).c_str(), std::string());
    // An unnamed mask is shown by its number, so the result has one non-empty entry per id, in the
    // order of the ids and with repeats kept.
    names.push_back(name.empty() ? std::to_string(id) : std::move(name));
  }
  return names;
}

// ---- Tags ----

std::vector<std::string> ProjectMeta::GetMaskTags(const std::string& experiment) {
  if (!SelectExperiment(experiment)) return {};
  return dbAccessor.GetExperimentValue(kMaskTagsKey, std::vector<std::string>());
}

bool ProjectMeta::CreateMaskTag(const std::string& experiment, const std::string& tag) {
  if (!SelectExperiment(experiment)) return false;
  std::vector<std::string> tags =
      dbAccessor.GetExperimentValue(kMaskTagsKey, std::vector<std::string>());
  // False covers both a tag that is already in the vocabulary and a failed write.
  if (Contains(tags, tag)) return false;
  tags.push_back(tag);
  return dbAccessor.PutExperimentValue(kMaskTagsKey, tags);
}

bool ProjectMeta::DeleteMaskTags(const std::string& experiment,
                                 const std::vector<std::string>& tags) {
  if (!SelectExperiment(experiment)) return false;
  std::vector<std::string> vocabulary =
      dbAccessor.GetExperimentValue(kMaskTagsKey, std::vector<std::string>());
  bool removed = false;
  // RemoveFirst stands left of the || so that it runs for every tag; the other way round, the
  // first success would skip the remaining removals. Only the vocabulary changes: the lists stored
  // for single masks keep the tag.
  for (const std::string& tag : tags) removed = RemoveFirst(vocabulary, tag) || removed;
  return removed && dbAccessor.PutExperimentValue(kMaskTagsKey, vocabulary);
}

bool ProjectMeta::AddTagsToMask(const std::string& experiment, const std::vector<std::string>& tags,
                                uint16_t id) {
  if (!SelectExperiment(experiment)) return false;
  const std::vector<std::string> vocabulary =
      dbAccessor.GetExperimentValue(kMaskTagsKey, std::vector<std::string>());
  std::vector<std::string> list =
      dbAccessor.GetExperimentValue(TagsKey(id).c_str(), std::vector<std::string>());
  bool added = false;
  for (const std::string& tag : tags) {
    // One tag outside the vocabulary ends the call, and because the list is written only after the
    // loop, the tags accepted before it are not stored either.
    if (!Contains(vocabulary, tag)) return false;
    // Also catches a tag repeated in the argument, since the list already holds its first copy. If
    // nothing new remains, the method returns false and writes nothing.
    if (Contains(list, tag)) continue;
    list.push_back(tag);
    added = true;
  }
  return added && dbAccessor.PutExperimentValue(TagsKey(id).c_str(), list);
}

bool ProjectMeta::RemoveTagsFromMask(const std::string& experiment,
                                     const std::vector<std::string>& tags, uint16_t id) {
  if (!SelectExperiment(experiment)) return false;
  std::vector<std::string> list =
      dbAccessor.GetExperimentValue(TagsKey(id).c_str(), std::vector<std::string>());
  bool removed = false;
  // The vocabulary is not consulted, so a tag already deleted from it can still be taken off a
  // mask.
  for (const std::string& tag : tags) removed = RemoveFirst(list, tag) || removed;
  return removed && dbAccessor.PutExperimentValue(TagsKey(id).c_str(), list);
}

std::vector<std::string> ProjectMeta::GetMaskTagsByID(const std::string& experiment, uint16_t id) {
  if (!SelectExperiment(experiment)) return {};
  return dbAccessor.GetExperimentValue(TagsKey(id).c_str(), std::vector<std::string>());
}

std::map<uint16_t, std::vector<std::string>> ProjectMeta::GetMaskTagsByIDAll(
    const std::string& experiment) {
  if (!SelectExperiment(experiment)) return {};
  std::vector<std::pair<std::string, std::vector<std::string>>> stored;
  const ProjectIO::ComposedKey prefix = dbAccessor.ScopedKey(kMaskSpecificTagsPrefix);
  dbAccessor.GetAllWithPrefix(prefix.c_str(), stored);
  std::map<uint16_t, std::vector<std::string>> tags;
  for (auto& [key, list] : stored) {
    uint16_t id = 0;
    if (IdOfKey(key, id) && id != 0) tags.emplace(id, std::move(list));  // the first key wins
  }
  // Gives each remaining id an empty list, so callers can look up any id from 1 to 65535 without
  // testing for a missing entry.
  for (uint32_t id = 1; id <= 65535; ++id)
    tags.emplace(static_cast<uint16_t>(id), std::vector<std::string>());
  return tags;
}

// ---- Region masks ----

bool ProjectMeta::SetMaskRaster(Raster raster, int regionId, const std::string& experiment,
                                const glm::ivec3& size) {
  if (!SelectExperiment(experiment)) return false;
  // The raster is stored at the requested size, not at its own; region 3 goes under "roiMask::3"
  // and replaces what was there.
  const Raster resized = raster.Resize(size, false);
  return dbAccessor.PutExperimentValue((kRoiMaskPrefix + std::to_string(regionId)).c_str(),
                                       resized);
}

// ---- Mask settings file ----

bool ProjectMeta::ExportMaskSettingsCSV(const std::string& experiment,
                                        const std::vector<uint16_t>& ids, const std::string& file) {
  if (!SelectExperiment(experiment)) return false;
  // The set drops repeated ids and sorts them: 7, 3, 7 becomes 3, 7. Names and colours are then
  // both looked up for this one list.
  const std::set<uint16_t> distinct(ids.begin(), ids.end());
  const std::vector<uint16_t> sorted(distinct.begin(), distinct.end());
  // Colour map 1 is also the one the import writes, so the two numbers must change together.
  const std::map<uint16_t, int> colors = GetMaskIdColorMap(experiment, sorted, 1);
  const std::vector<std::string> names = GetMaskNamesByIDs(experiment, sorted);
  std::vector<ProjectIO::MaskSetting> settings;
  for (size_t k = 0; k < sorted.size(); ++k) {
    // Undoes the packing of TexelColor: 0x00FF80 gives red 128, green 255, blue 0.
    const uint32_t color = static_cast<uint32_t>(colors.at(sorted[k]));
    settings.push_back({sorted[k], k < names.size() ? names[k] : std::to_string(sorted[k]),
                        static_cast<uint8_t>(color), static_cast<uint8_t>(color >> 8),
                        static_cast<uint8_t>(color >> 16)});
  }
  const std::string text = ProjectIO::FormatMaskSettingsCSV(settings);
  // Written beside the target and renamed over it at the end: a failed
  // export never leaves a shortened file that would import as a smaller set.
  const std::string partial = file + ".partial";
  SB::FileHandle handle =
      SB::FileSystem::OpenFile(partial, SB::IFile::FILE_WRITE, SB::Location::WorkingDir);
  if (!handle.Valid()) {
    Print(LOG_ERROR, "Mask settings could not be exported: \"%s\" cannot be opened for writing.",
          partial.c_str());
    return false;
  }
  const bool written = handle.Write(text.data(), text.size());
  handle.Flush();
  // The file is closed before the rename, so that the buffered text is out and no open handle
  // stands in the way.
  handle.Close();
  std::error_code error;
  // With an error code argument rename reports failure through it instead of throwing. If the
  // write failed, the rename is skipped and an existing target keeps its old content.
  if (written) std::filesystem::rename(partial, file, error);
  if (!written || error) {
    Print(LOG_ERROR, "Mask settings could not be exported: writing \"%s\" failed%s%s.",
          file.c_str(), error ? ": " : "", error ? error.message().c_str() : "");
    // A code of its own, because a failed clean-up changes nothing in the result, which is already
    // a failure.
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    return false;
  }
  return true;
}

bool ProjectMeta::ImportMaskSettingsCSV(const std::string& experiment, const std::string& file) {
  if (!SelectExperiment(experiment)) return false;
  SB::FileHandle handle =
      SB::FileSystem::OpenFile(file, SB::IFile::FILE_READ, SB::Location::WorkingDir);
  if (!handle.Valid()) {
    Print(LOG_ERROR, "Mask settings not imported: \"%s\" cannot be opened.", file.c_str());
    return false;
  }
  // The size is tested before reading, so an oversized file is never loaded into memory.
  if (handle.GetSize() > ProjectIO::kMaxMaskSettingsFileBytes) {
    Print(LOG_ERROR, "Mask settings not imported: \"%s\" is larger than %zu bytes.", file.c_str(),
          ProjectIO::kMaxMaskSettingsFileBytes);
    return false;
  }
  std::string text;
  try {
    text = handle.ReadAllText();
  } catch (const std::exception& e) {
    Print(LOG_ERROR, "Mask settings not imported: \"%s\" cannot be read (%s).", file.c_str(),
          e.what());
    return false;
  }
  // A short read has to be caught here, as text cut at a line end could still parse and pass for a
  // smaller set.
  if (text.size() != handle.GetSize()) {
    Print(LOG_ERROR, "Mask settings not imported: \"%s\" could not be read whole.", file.c_str());
    return false;
  }
  std::vector<ProjectIO::MaskSetting> settings;
  std::string error;
  // The whole text is parsed before anything is prepared for the database, so a bad line leaves
  // the project unchanged.
  if (!ProjectIO::ParseMaskSettingsCSV(text, settings, &error)) {
    Print(LOG_ERROR, "Mask settings not imported from \"%s\": %s.", file.c_str(), error.c_str());
    return false;
  }

  // Names and the colour map go in one batch: the file is imported whole or
  // not at all.
  std::vector<uint16_t> ids;
  std::vector<uint8_t> colors;
  std::vector<ProjectIO::DBAccessor::KeyChange> changes;
  ids.reserve(settings.size());
  colors.reserve(settings.size() * 4);
  changes.reserve(settings.size() + 1);
  // The scope is composed once; an id adds at most 11 bytes to it.
  const ProjectIO::ComposedKey scope = dbAccessor.ScopedKey(kMaskNamePrefix);
  // The longest id, 65535, has five digits. A scope of 1018 bytes thus gives a key of exactly
  // 1023, the limit, and this one test covers all keys of the loop.
  if (!scope.Ok() || scope.Size() + 5 > ProjectIO::ComposedKey::kMaxKeyBytes) return false;
  for (ProjectIO::MaskSetting& s : settings) {
    ids.push_back(s.id);
    // The zero only keeps the four-byte step that ComposeMaskColorMap expects; it is not copied
    // into the map.
    colors.insert(colors.end(), {s.red, s.green, s.blue, 0});
    ProjectIO::DBAccessor::KeyChange change;
    change.key.reserve(scope.Size() + 5);
    change.key.append(scope.View()).append(std::to_string(s.id));
    // ApplyChanges is given complete keys and encoded bytes, so the scope and the string layout,
    // which PutExperimentValue would supply, are added here.
    change.value = EncodeName(s.name);
    changes.push_back(std::move(change));
  }
  Raster map;
  // Composing over the stored map keeps the colours of ids that the file does not mention; their
  // names stay too, as the batch holds no change for them.
  if (!ComposeMaskColorMap(1, ids, colors, map)) return false;
  const ProjectIO::ComposedKey mapKey = dbAccessor.ScopedKey(ColorMapKey(1).c_str());
  if (!mapKey.Ok()) return false;
  changes.push_back({std::string(mapKey.View()), ProjectIO::Detail::EncodeValue(map), false});
  if (!dbAccessor.ApplyChanges(changes)) {
    Print(LOG_ERROR, "Mask settings not imported from \"%s\": the project could not store them.",
          file.c_str());
    return false;
  }
  return true;
}
