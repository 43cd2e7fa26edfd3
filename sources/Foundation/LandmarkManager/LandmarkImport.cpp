// The landmark CSV import: columns found by their header text, rows gathered
// into landmarks by label, then every landmark of the experiment replaced in
// one store batch.
//
// Nothing is deleted before the whole file has been read: a field that does
// not convert, a misplaced escape or a file that is not a text table gives
// false with the reason and its line, and the stored landmarks stay as they
// were. The replacement itself is one batch (the deletions and the new
// records), so a store that refuses it keeps the old landmarks too. While
// the store is kept read-only (demo mode, a session) the import is refused
// rather than deleting what it could not write back.
#include "Core/Core.h"
#include "Foundation/LandmarkManager/LandmarkManager.h"
#include "InteractiveObject/ObjectScene.h"
#include "ProjectFileIO/ProjectMeta/DBIterator.h"
#include "ProjectFileIO/ProjectMeta/DBKeys.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"

namespace {

// The keys of the experiment under a prefix.
bool LandmarkImportKeys(const ProjectIO::DBAccessor& db, const char* prefix,
                        std::vector<ProjectIO::DBAccessor::KeyChange>& changes) {
  const ProjectIO::ComposedKey scope =
      ProjectIO::ComposedKey::Scoped(db.GetCurrentExperiment(), prefix);
  if (!scope.Ok()) return false;
  ProjectIO::DBIterator it(db, scope.c_str());
  for (; it.IsValid(); it.Next()) changes.push_back({std::string(it.GetKeyView()), {}, true});
  if (it.HasError()) {
    Print(LOG_ERROR, "The stored landmarks cannot all be listed: %s", it.GetErrorText().c_str());
    return false;
  }
  return true;
}

}  // namespace

bool LandmarkManager::IngestCSV(const boost::filesystem::path& path,
                                const ProjectIO::CoordinateFrame& frame) {
  const std::string name = path.string();
  if (!m_db.IsOpen()) {
    Print(LOG_ERROR, "The landmarks of %s cannot be imported: no project store is open",
          name.c_str());
    return false;
  }
  if (!StoreWritesAllowed()) {
    Print(LOG_ERROR,
          "The landmarks of %s are not imported: the project's store is kept unchanged in demo "
          "mode and in a session",
          name.c_str());
    return false;
  }
  const SB::FileHandle file =
      SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
  if (!file.Valid()) {
    Print(LOG_ERROR, "The landmark file %s cannot be opened", name.c_str());
    return false;
  }
  std::string text(file.GetSize(), '\0');
  size_t read = 0;
  if (!text.empty() && (!file.Read(text.data(), text.size(), &read) || read != text.size())) {
    Print(LOG_ERROR, "The landmark file %s cannot be read whole", name.c_str());
    return false;
  }
  if (text.find('\0') != std::string::npos) {
    Print(LOG_ERROR, "The landmark file %s is not a text table (it holds NUL bytes)", name.c_str());
    return false;
  }
  CSVImport imported;
  try {
    if (!ParseCSV(text, frame, imported)) {
      Print(LOG_ERROR,
            "The landmark file %s has no label column (a header field \"label\" or "
            "\"landmark\", or an empty first field)",
            name.c_str());
      return false;
    }
  } catch (const std::exception& error) {
    Print(LOG_ERROR, "The landmarks of %s cannot be imported: %s", name.c_str(), error.what());
    return false;
  }

  // One batch: the old keys go and the new records come, or nothing changes.
  std::vector<ProjectIO::DBAccessor::KeyChange> changes;
  if (!LandmarkImportKeys(m_db, kOlderPrefix, changes) ||
      !LandmarkImportKeys(m_db, kOrderedPrefix, changes) ||
      !LandmarkImportKeys(m_db, kPatchPrefix, changes))
    return false;
  const glm::vec3 voxelSize = ReadVoxelSize();
  try {
    for (PointLandmark point : imported.points) {
      for (PlacementInfo& placement : point.placements) {
        placement.position *= voxelSize;
        placement.labelPosition *= voxelSize;
      }
      const std::string key = FullKey(kOrderedPrefix + std::to_string(point.id));
      if (key.empty()) return false;
      changes.push_back({key, LandmarkRecords::Encode(point), false});
    }
    for (PatchLandmark patch : imported.patches) {
      for (GridPoint& g : patch.grid) {
        g.snapPos *= voxelSize;
        g.interpPos *= voxelSize;
      }
      const std::string key = FullKey(kPatchPrefix + std::to_string(patch.id));
      if (key.empty()) return false;
      changes.push_back({key, LandmarkRecords::Encode(patch), false});
    }
  } catch (const std::exception& error) {
    Print(LOG_ERROR, "The landmarks of %s cannot be stored: %s", name.c_str(), error.what());
    return false;
  }
  if (!m_db.ApplyChanges(changes)) {
    Print(LOG_ERROR, "The landmarks of %s could not be stored; the old landmarks are kept",
          name.c_str());
    return false;
  }
  m_pointLandmarks.clear();
  ClearLabelGroup();
  m_patchLandmarks.clear();
  m_lastPlacedLandmark.reset();
  return true;
}
