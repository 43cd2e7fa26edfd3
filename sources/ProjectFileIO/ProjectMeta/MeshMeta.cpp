// Mesh metadata of an experiment kept in the store: the tag vocabulary, the
// tags of each mesh and the opacity of each tag, mesh colours, the sizes the
// mesh code records, and the move of meshes that older projects kept in the
// store into files of the mesh folder.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "ProjectFileIO/ProjectMeta/DBIterator.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "ProjectFileIO/ProjectMeta/MeshRecords.h"
#include "ProjectFileIO/ProjectMeta/ProjectMeta.h"
#include "ProjectFileIO/ProjectMeta/RecordFileNames.h"
#include "SBFramework/SBAssert.h"
#include "palette/Palette.h"

namespace {

// The vocabulary is a single list under this key; the prefixes below get a tag or mesh name
// appended, giving one record per name.
constexpr const char* kMeshTagsKey = "meshTags";
constexpr const char* kMeshSpecificTagsPrefix = "meshSpecificTags::";
constexpr const char* kTagOpacityPrefix = "tagOpacities::";
constexpr const char* kMeshColorPrefix = "meshColors::";
constexpr const char* kMeshMetaPrefix = "meshMeta::";

// The text after the key's last ':' (how the host has always been given the
// names of these lists).
std::string MeshMetaLastPiece(const std::string& key) {
  // "meshColors::Nucleus" gives "Nucleus", and a name that itself holds ':' gives just its last
  // part: "meshColors::a:b" gives "b".
  const size_t colon = key.rfind(':');
  return colon == std::string::npos ? key : key.substr(colon + 1);
}

std::vector<std::string>::iterator MeshMetaFind(std::vector<std::string>& list,
                                                const std::string& item) {
  return std::find(list.begin(), list.end(), item);
}

// Together with the process id this gives each write its own temporary name, also when several
// threads write into one folder.
std::atomic<unsigned> g_meshMetaTemporaryCounter{0};

// Writes the bytes whole under a temporary name in the file's folder, then
// renames it over the file: a failure leaves no part of a file behind.
bool MeshMetaWriteFile(const std::filesystem::path& file, const std::string& bytes,
                       std::string& why) {
  // The temporary file has to be in the same folder as its target, because a rename replaces a
  // file in one step only within one file system.
  const std::filesystem::path temporary =
      file.parent_path() / (".partial-" + std::to_string(::getpid()) + "-" +
                            std::to_string(g_meshMetaTemporaryCounter.fetch_add(1)));
  std::error_code code;
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the test, since buffered bytes may fail to reach the disk only at this point;
    // a failed open or write shows in the same test.
    out.close();
    if (!out) {
      why = "it could not be written";
      std::filesystem::remove(temporary, code);
      return false;
    }
  }
  std::filesystem::rename(temporary, file, code);
  if (code) {
    why = code.message();
    // A second error code, so that the clean-up cannot disturb the result of the rename.
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return false;
  }
  return true;
}

}  // namespace

// ---- Tags ----

std::vector<std::string> ProjectMeta::GetTags(const std::string& experiment) {
  // An experiment that cannot be selected yields an empty list, which looks the same to the caller
  // as one without tags.
  if (!SelectExperiment(experiment)) return {};
  return dbAccessor.GetExperimentValue(kMeshTagsKey, std::vector<std::string>());
}

bool ProjectMeta::CreateTag(const std::string& experiment, const std::string& tag) {
  if (!SelectExperiment(experiment)) return false;
  std::vector<std::string> tags =
      dbAccessor.GetExperimentValue(kMeshTagsKey, std::vector<std::string>());
  // Refusing a known tag keeps each name in the vocabulary once, which DeleteTag relies on when it
  // erases a single entry.
  if (MeshMetaFind(tags, tag) != tags.end()) return false;
  tags.push_back(tag);
  return dbAccessor.PutExperimentValue(kMeshTagsKey, tags);
}

bool ProjectMeta::DeleteTag(const std::string& experiment, const std::string& tag) {
  if (!SelectExperiment(experiment)) return false;
  std::vector<std::string> tags =
      dbAccessor.GetExperimentValue(kMeshTagsKey, std::vector<std::string>());
  const auto found = MeshMetaFind(tags, tag);
  if (found == tags.end()) return false;
  const std::string opacityKey = kTagOpacityPrefix + tag;
  // The opacity goes first, but its result is only remembered: the tag leaves the vocabulary even
  // if this deletion fails, and the caller then gets false. The lists of the meshes are not
  // touched, so GetMeshTags can still return the tag.
  const bool opacityDeleted = dbAccessor.DeleteExperimentKey(opacityKey.c_str());
  tags.erase(found);
  return dbAccessor.PutExperimentValue(kMeshTagsKey, tags) && opacityDeleted;
}

bool ProjectMeta::AddTagToMesh(const std::string& experiment, const std::string& tag,
                               const std::string& mesh) {
  if (!SelectExperiment(experiment)) return false;
  std::vector<std::string> tags =
      dbAccessor.GetExperimentValue(kMeshTagsKey, std::vector<std::string>());
  // A mesh can only be given a tag that CreateTag has already put into the vocabulary.
  if (MeshMetaFind(tags, tag) == tags.end()) return false;
  const std::string key = kMeshSpecificTagsPrefix + mesh;
  std::vector<std::string> meshTags =
      dbAccessor.GetExperimentValue(key.c_str(), std::vector<std::string>());
  // Adding a tag the mesh already has changes nothing and still succeeds, unlike a repeated
  // CreateTag.
  if (MeshMetaFind(meshTags, tag) == meshTags.end()) meshTags.push_back(tag);
  return dbAccessor.PutExperimentValue(key.c_str(), meshTags);
}

bool ProjectMeta::RemoveTagFromMesh(const std::string& experiment, const std::string& tag,
                                    const std::string& mesh) {
  if (!SelectExperiment(experiment)) return false;
  const std::string key = kMeshSpecificTagsPrefix + mesh;
  std::vector<std::string> meshTags =
      dbAccessor.GetExperimentValue(key.c_str(), std::vector<std::string>());
  // Looks only at the mesh's own list, so a tag that DeleteTag has taken out of the vocabulary can
  // still be removed from a mesh. False means that the mesh did not have it or the write failed.
  const auto found = MeshMetaFind(meshTags, tag);
  if (found == meshTags.end()) return false;
  meshTags.erase(found);
  // When the last tag goes, an empty list is stored; the key itself stays.
  return dbAccessor.PutExperimentValue(key.c_str(), meshTags);
}

std::vector<std::string> ProjectMeta::GetMeshTags(const std::string& experiment,
                                                  const std::string& mesh) {
  if (!SelectExperiment(experiment)) return {};
  const std::string key = kMeshSpecificTagsPrefix + mesh;
  return dbAccessor.GetExperimentValue(key.c_str(), std::vector<std::string>());
}

bool ProjectMeta::SetTagOpacity(const std::string& experiment, const std::string& tag,
                                float opacity) {
  if (!SelectExperiment(experiment)) return false;
  const std::string key = kTagOpacityPrefix + tag;
  // Stored as given and without a look at the vocabulary; DeleteTag removes this record together
  // with the tag.
  return dbAccessor.PutExperimentValue(key.c_str(), opacity);
}

// ---- Colours ----

bool ProjectMeta::SetMeshColor(const std::string& experiment, const std::string& mesh, int color) {
  if (!SelectExperiment(experiment)) return false;
  // Unsigned, so the shifts are well defined for negative colours as well. The top byte is
  // dropped: 0xFF336699 is stored as (51, 102, 153).
  const uint32_t bits = static_cast<uint32_t>(color);
  const glm::vec3 rgb(static_cast<float>((bits >> 16) & 0xFF),
                      static_cast<float>((bits >> 8) & 0xFF), static_cast<float>(bits & 0xFF));
  const std::string key = kMeshColorPrefix + mesh;
  return dbAccessor.PutExperimentValue(key.c_str(), rgb);
}

std::map<std::string, int> ProjectMeta::GetMeshColors(const std::string& experiment) {
  if (!SelectExperiment(experiment)) return {};
  const ProjectIO::ComposedKey prefix = dbAccessor.ScopedKey(kMeshColorPrefix);
  if (!prefix.Ok()) return {};
  std::vector<std::pair<std::string, glm::vec3>> stored;
  dbAccessor.GetAllWithPrefix(prefix.c_str(), stored);
  std::map<std::string, int> colors;
  // Undoes the packing of SetMeshColor: (51, 102, 153) gives 3368601 - 16777216 = -13408615, which
  // is 0xFF336699. The sum is done in 64 bits so that components outside 0 to 255 cannot overflow
  // it.
  for (const auto& [key, rgb] : stored) {
    // Computed as 32-bit: for components 0 to 255 the top byte is 0xFF.
    const int64_t value = static_cast<int64_t>(static_cast<int32_t>(rgb.x)) * 65536 +
                          static_cast<int64_t>(static_cast<int32_t>(rgb.y)) * 256 +
                          static_cast<int32_t>(rgb.z) - 16777216;
    colors[MeshMetaLastPiece(key)] = static_cast<int32_t>(static_cast<uint32_t>(value));
  }
  return colors;
}

bool ProjectMeta::RandomizeMeshColors(const std::string& experiment) {
  if (!SelectExperiment(experiment)) return false;
  const ProjectIO::ComposedKey prefix = dbAccessor.ScopedKey(kMeshMetaPrefix);
  if (!prefix.Ok()) return false;
  // The names are gathered completely before the first colour is written, so a listing that fails
  // changes no colour.
  std::vector<std::string> meshes;
  ProjectIO::DBIterator it(dbAccessor, prefix.c_str());
  for (; it.IsValid(); it.Next())
    if (!it.IsValueEmpty()) meshes.push_back(std::string(it.GetKeyView().substr(prefix.Size())));
  // The loop also ends when the iterator fails, so this test tells a complete listing from one cut
  // short.
  if (it.HasError()) {
    Print(LOG_ERROR, "RandomizeMeshColors: listing the meshes failed: %s",
          it.GetErrorText().c_str());
    return false;
  }
  // The seed changes once a second, so two calls within the same second start from the same colour
  // index.
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  // From 0 to 253; the meshes then take consecutive indices from here in listing order, so with
  // start 10 the third mesh gets index 12.
  const int start = std::rand() % 254;
  bool stored = true;
  for (size_t k = 0; k < meshes.size(); ++k) {
    // The whole name after the prefix: the mesh code looks the colour up
    // under the mesh's own name, which may hold ':'.
    const std::string key = kMeshColorPrefix + meshes[k];
    // The write stands to the left of &&, so it is attempted for each mesh even after an earlier
    // one failed; the other way round, the first failure would stop the rest.
    stored =
        dbAccessor.PutExperimentValue(key.c_str(), GetVec3Color(start + static_cast<int>(k))) &&
        stored;
  }
  return stored;
}

std::map<std::string, std::pair<int, int>> ProjectMeta::GetMeshNamesAndSizes(
    const std::string& experiment) {
  if (!SelectExperiment(experiment)) return {};
  const ProjectIO::ComposedKey prefix = dbAccessor.ScopedKey(kMeshMetaPrefix);
  if (!prefix.Ok()) return {};
  std::vector<std::pair<std::string, glm::ivec2>> stored;
  dbAccessor.GetAllWithPrefix(prefix.c_str(), stored);
  std::map<std::string, std::pair<int, int>> sizes;
  // Names are cut as in GetMeshColors, so the two maps can be matched by key. Meshes whose names
  // end in the same piece after ':' share one entry, and the last one listed fills it.
  for (const auto& [key, size] : stored) sizes[MeshMetaLastPiece(key)] = {size.x, size.y};
  return sizes;
}

// ---- Meshes of older projects into files ----

bool ProjectMeta::MoveMeshesToNewLocation() {
  // Checked before the store is touched, so without a folder all meshes stay where they are.
  if (pathToMeshes.empty()) {
    Print(LOG_ERROR, "The stored meshes were not moved: the project has no mesh folder.");
    return false;
  }
  // Turns false at the first problem while the loop carries on, so a false result can go with many
  // meshes moved. Meshes still in the store are found again by a later call.
  bool complete = true;
  for (const std::string& experiment : dbAccessor.GetDirectories()) {
    // Must come before the scoped keys are composed and deleted below, which belong to the current
    // experiment.
    dbAccessor.SetExperiment(experiment);
    const ProjectIO::ComposedKey prefix = dbAccessor.ScopedKey("meshes::");
    if (!prefix.Ok()) continue;
    // Names and bytes first: the keys are deleted while walking them.
    std::vector<std::pair<std::string, std::string>> stored;
    {
      // The inner block ends the iterator's life before any key is deleted.
      ProjectIO::DBIterator it(dbAccessor, prefix.c_str());
      for (; it.IsValid(); it.Next())
        if (!it.IsValueEmpty())
          stored.emplace_back(std::string(it.GetKeyView().substr(prefix.Size())),
                              std::string(it.GetValueView()));
      // The meshes listed before the failure are still moved; only the result records that others
      // may remain.
      if (it.HasError()) {
        Print(LOG_ERROR, "The meshes of experiment \"%s\" were not all listed: %s",
              experiment.c_str(), it.GetErrorText().c_str());
        complete = false;
      }
    }
    const boost::filesystem::path folder = MeshFolderOf(experiment);
    for (const auto& [name, bytes] : stored) {
      Print(LOG_INFO, "Moving %s", name.c_str());
      MeshGeometryRecord record;
      try {
        // Decoding comes before any write, so bytes that do not form a record are never moved. The
        // decoded record only steers the steps below; the file receives the stored bytes
        // unchanged.
        ProjectIO::Detail::DecodeValue(name, ProjectIO::Detail::ViewOf(bytes), record);
      } catch (const std::exception& e) {
        Print(LOG_ERROR,
              "The stored mesh \"%s\" of experiment \"%s\" cannot be decoded (%s); it stays in the "
              "store.",
              ProjectIO::PrintableKey(name).c_str(), experiment.c_str(), e.what());
        complete = false;
        continue;
      }
      // Such a record stays in the store and does not count as a failure.
      if (record.m_bytesPerIndex == -1) continue;
      std::string why;
      const boost::filesystem::path meshFile = ProjectIO::RecordFileIn(folder, name, &why);
      std::error_code code;
      // Done only once there is a mesh with a usable file name, so an experiment with nothing to
      // move gets no folder. A folder that already exists is not an error.
      if (!meshFile.empty()) std::filesystem::create_directories(folder.string(), code);
      if (meshFile.empty() || code) {
        if (code) why = code.message();
        Print(LOG_ERROR, "The stored mesh \"%s\" stays in the store: %s.",
              ProjectIO::PrintableKey(name).c_str(), why.c_str());
        complete = false;
        continue;
      }
      const std::filesystem::path file(meshFile.string());
      if (!MeshMetaWriteFile(file, bytes, why)) {
        Print(LOG_ERROR, "The stored mesh \"%s\" stays in the store: %s could not be written (%s).",
              ProjectIO::PrintableKey(name).c_str(), file.string().c_str(), why.c_str());
        complete = false;
        continue;
      }
      const std::string meshKey = "meshes::" + name;
      // Deleted only after the file is in place: a stop in between leaves the mesh in both places,
      // never in neither. A later call would then write the same file again.
      if (!dbAccessor.DeleteExperimentKey(meshKey.c_str())) complete = false;
      // From here on only the material is at stake; the geometry has already moved, and meshes
      // with a smaller stride are finished.
      if (record.m_vertexStride < 6) continue;
      const std::string materialKey = "meshMaterials::" + name;
      const ProjectIO::ComposedKey scopedMaterial = dbAccessor.ScopedKey(materialKey.c_str());
      std::string materialBytes;
      // A mesh without a stored material is complete as it is, so this does not lower the result.
      if (!scopedMaterial.Ok() || !dbAccessor.ReadExisting(scopedMaterial.View(), materialBytes))
        continue;
      MeshMaterialRecord material;
      try {
        ProjectIO::Detail::DecodeValue(scopedMaterial.View(),
                                       ProjectIO::Detail::ViewOf(materialBytes), material);
      } catch (const std::exception& e) {
        Print(LOG_ERROR,
              "The material of mesh \"%s\" cannot be decoded (%s); it stays in the store.",
              ProjectIO::PrintableKey(name).c_str(), e.what());
        complete = false;
        continue;
      }
      // A material without texture bytes gets no file and keeps its key, again without counting as
      // a failure.
      if (material.m_textureBlob.empty()) continue;
      // The name derives from the mesh file, which ties the two files together.
      const std::filesystem::path materialFile = ProjectIO::MeshMaterialFileOf(file);
      if (!MeshMetaWriteFile(materialFile, materialBytes, why)) {
        Print(LOG_ERROR,
              "The material of mesh \"%s\" stays in the store: %s could not be written (%s).",
              ProjectIO::PrintableKey(name).c_str(), materialFile.string().c_str(), why.c_str());
        complete = false;
        continue;
      }
      // The same order as for the geometry: first the file, then the key.
      if (!dbAccessor.DeleteExperimentKey(materialKey.c_str())) complete = false;
    }
  }
  // Runs once after all the deletions, also when some meshes had to stay.
  dbAccessor.Compact();
  return complete;
}
