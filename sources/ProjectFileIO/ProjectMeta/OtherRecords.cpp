// Molecular structure placements and embedded structures, the DVID
// connection fields and the bounds of stored regions of an experiment.

#include <cstring>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>

#include "Foundation/Molecular/MolecularStructure.h"
#include "ProjectFileIO/ProjectMeta/DBIterator.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "ProjectFileIO/ProjectMeta/ProjectMeta.h"
#include "ProjectFileIO/ProjectMeta/RecordFileNames.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"

namespace {

// Both prefixes are part of stored keys, so changing one strands the records that existing
// projects hold under it. Placements and embedded structures are separate records of the same
// name: for "1abc" they are "pdb::1abc" and "embeddedPDBs::1abc", each inside its experiment.
constexpr const char* kStructurePlacementPrefix = "pdb::";
constexpr const char* kEmbeddedStructurePrefix = "embeddedPDBs::";

// The last piece of a key split at ':' (runs of ':' count as one).
std::string OtherRecordsLastPiece(const std::string& key) {
  // Trailing colons are skipped first, so "pdb::x::" still gives "x". A key that is empty or all
  // colons gives an empty text.
  const size_t end = key.find_last_not_of(':');
  if (end == std::string::npos) return {};
  const size_t colon = key.find_last_of(':', end);
  // For "exp::pdb::1abc" the last colon before the end is at 9, so the piece starts at 10 and is
  // "1abc". A name that itself held a colon would come back as its last part only.
  const size_t start = colon == std::string::npos ? 0 : colon + 1;
  return key.substr(start, end - start + 1);
}

}  // namespace

// ---- Molecular structures ----

bool ProjectMeta::SetPDB(const std::string& experiment, const std::string& name,
                         const glm::mat4& transform) {
  if (!SelectExperiment(experiment)) return false;
  // The name also names the structure's cache file.
  std::string reason;
  // The check comes before the write because EmbedPDBs later turns the stored name into a file
  // name.
  if (!ProjectIO::CheckRecordFileName(name, &reason)) {
    Print(LOG_ERROR, "SetPDB refused the structure name \"%s\": %s.",
          ProjectIO::PrintableKey(name).c_str(), reason.c_str());
    return false;
  }
  const std::string key = kStructurePlacementPrefix + name;
  return dbAccessor.PutExperimentValue(key.c_str(), transform);
}

// Walks the keys under the experiment's placement prefix and takes each name from its key; the
// matrices are not decoded.
std::vector<std::string> ProjectMeta::GetPDBs(const std::string& experiment) {
  if (!SelectExperiment(experiment)) return {};
  const ProjectIO::ComposedKey prefix = dbAccessor.ScopedKey(kStructurePlacementPrefix);
  if (!prefix.Ok()) return {};
  std::vector<std::string> names;
  ProjectIO::DBIterator it(dbAccessor, prefix.c_str());
  for (; it.IsValid(); it.Next()) names.push_back(OtherRecordsLastPiece(it.GetKey()));
  // An iterator error ends the loop just as the last key does, so it is asked for here. The names
  // gathered before the error are still returned.
  if (it.HasError())
    Print(LOG_ERROR, "Listing the structures stopped early: %s", it.GetErrorText().c_str());
  return names;
}

// Removes the placement only; a record under the embedded prefix stays. The name is not checked as
// in SetPDB, so a stored name the check would now refuse can still be deleted.
bool ProjectMeta::DeletePDB(const std::string& experiment, const std::string& name) {
  if (!SelectExperiment(experiment)) return false;
  const std::string key = kStructurePlacementPrefix + name;
  return dbAccessor.DeleteExperimentKey(key.c_str());
}

// Handles the placed structures one by one, and a failure of one does not stop the rest. The names
// are collected before the first write, so no record is stored while the keys are being walked.
bool ProjectMeta::EmbedPDBs(const std::string& experiment) {
  if (!SelectExperiment(experiment)) return false;
  // Turns false at the first failure and stays false, while later structures are still embedded.
  bool complete = true;
  for (const std::string& name : GetPDBs(experiment)) {
    // A stored name is checked like a new one: it becomes a file name here.
    std::string reason;
    if (!ProjectIO::CheckRecordFileName(name, &reason)) {
      Print(LOG_ERROR, "The structure \"%s\" is not embedded: %s.",
            ProjectIO::PrintableKey(name).c_str(), reason.c_str());
      complete = false;
      continue;
    }
    const std::string file = name + ".bin";
    // A missing cache file is not a failure: the name is skipped and the result is unchanged.
    if (!SB::FileSystem::IsFile(file, SB::Location::ProgramData)) continue;
    SB::FileHandle handle =
        SB::FileSystem::OpenFile(file, SB::IFile::FILE_READ, SB::Location::ProgramData);
    std::string bytes;
    try {
      // Thrown into the handler below so that a file that cannot be opened and one that cannot be
      // decoded take the same path: logged, counted as incomplete, skipped.
      if (!handle.Valid()) throw std::runtime_error("the cache file cannot be opened");
      // The file is decoded and encoded again in memory instead of being copied byte for byte, so
      // a damaged one fails here, before the store is touched.
      Molecular::Structure structure;
      SBSerialisation::ReadStructure(handle, structure);
      SB::FileHandle out(new SB::MemoryFileAppenable(), boost::filesystem::path());
      SBSerialisation::WriteStructure(out, structure);
      // Copied with an explicit length because the encoding may contain zero bytes.
      bytes.assign(out.GetPointerConst(), out.GetSize());
    } catch (const std::exception& e) {
      // The structure embedded before stays: a damaged cache must not take it.
      Print(LOG_ERROR,
            "The structure \"%s\" is not embedded: its cache file %s cannot be read (%s).",
            name.c_str(), file.c_str(), e.what());
      complete = false;
      continue;
    }
    // The full key is composed here and written with PutValue so that the bytes are stored as they
    // are, without the string serialisation of a typed value.
    const ProjectIO::ComposedKey key =
        dbAccessor.ScopedKey((kEmbeddedStructurePrefix + name).c_str());
    // One write replaces the stored record; nothing is lost between a
    // deletion and the write.
    if (!key.Ok() || !dbAccessor.PutValue(key.c_str(), bytes)) complete = false;
  }
  return complete;
}

// ---- DVID fields ----

bool ProjectMeta::SetDVIDFields(const std::string& experiment, const std::string& server,
                                const std::string& uuid, const std::string& dataTypeName) {
  if (!SelectExperiment(experiment)) return false;
  // Three separate writes. Each call stands to the left of &&, so a failed one does not keep the
  // next from being tried; false means at least one failed, and the others may have been stored.
  bool stored = dbAccessor.PutExperimentValue("dvid_server", server);
  stored = dbAccessor.PutExperimentValue("dvid_uuid", uuid) && stored;
  return dbAccessor.PutExperimentValue("dvid_datatypename", dataTypeName) && stored;
}

// An unregistered experiment and a field that was never set both give an empty text, here and in
// the two getters below.
std::string ProjectMeta::GetDVIDServer(const std::string& experiment) {
  if (!SelectExperiment(experiment)) return {};
  return dbAccessor.GetExperimentValue("dvid_server", std::string());
}

std::string ProjectMeta::GetDVIDUUID(const std::string& experiment) {
  if (!SelectExperiment(experiment)) return {};
  return dbAccessor.GetExperimentValue("dvid_uuid", std::string());
}

std::string ProjectMeta::GetDVIDDataTypeName(const std::string& experiment) {
  if (!SelectExperiment(experiment)) return {};
  return dbAccessor.GetExperimentValue("dvid_datatypename", std::string());
}

// ---- Region bounds ----

namespace {

// The stored region record: id (int32), then the minimum and maximum
// corners (three float32 each). All zero when absent.
std::pair<glm::vec3, glm::vec3> OtherRecordsRegionBounds(const ProjectIO::DBAccessor& db, int id) {
  const std::string key = "roiMeta::" + std::to_string(id);
  const ProjectIO::ComposedKey scoped = db.ScopedKey(key.c_str());
  std::string bytes;
  // A key that cannot be composed is treated like an absent record.
  if (!scoped.Ok() || !db.ReadExisting(scoped.View(), bytes))
    return {glm::vec3(0.0f), glm::vec3(0.0f)};
  float corners[6];
  // The size is checked before the copy so that it cannot read past the end: 4 bytes of id plus 6
  // * 4 of corners make 28. A longer record is accepted and its tail ignored.
  if (bytes.size() < sizeof(int32_t) + sizeof corners) {
    const std::string message = "The region record \"" + ProjectIO::PrintableKey(scoped.View()) +
                                "\" has " + std::to_string(bytes.size()) + " bytes; it needs 28.";
    Print(LOG_ERROR, "%s", message.c_str());
    throw ProjectIO::DBError(message);
  }
  // Starts after the id, which is skipped and not compared with the one asked for.
  std::memcpy(corners, bytes.data() + sizeof(int32_t), sizeof corners);
  return {glm::vec3(corners[0], corners[1], corners[2]),
          glm::vec3(corners[3], corners[4], corners[5])};
}

}  // namespace

// Reads and decodes the whole record for one corner, as GetMaxROIPoint does for the other. A
// damaged record throws from either one.
glm::vec3 ProjectMeta::GetMinROIPoint(const std::string& experiment, int id) {
  if (!SelectExperiment(experiment)) return glm::vec3(0.0f);
  return OtherRecordsRegionBounds(dbAccessor, id).first;
}

glm::vec3 ProjectMeta::GetMaxROIPoint(const std::string& experiment, int id) {
  if (!SelectExperiment(experiment)) return glm::vec3(0.0f);
  return OtherRecordsRegionBounds(dbAccessor, id).second;
}
