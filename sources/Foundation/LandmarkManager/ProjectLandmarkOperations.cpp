// The landmark operations of the metadata layer (ProjectMeta.h,
// ProjectIO::Project): each runs on a landmark manager of its own, made over
// the project's store for the one call and loaded from the experiment. They
// live here, with the manager, because the metadata layer sits below the
// landmark code (which reaches the scene and the core) and must not depend
// on it.
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "Foundation/LandmarkManager/LandmarkManager.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectImplInterface.h"
#include "ProjectFileIO/ProjectMeta/DBIterator.h"
#include "ProjectFileIO/ProjectMeta/ProjectMeta.h"
#include "SBFramework/SBAssert.h"

namespace {

// One operation on a store-only manager (no core: it always writes and
// makes no pictures) loaded from the current experiment. A store that
// cannot be read fails it, logged with the operation's name.
template <typename R, typename Operation>
R LandmarkOperationWith(const ProjectIO::DBAccessor& db, const char* what, R failure,
                        Operation operation) {
  try {
    LandmarkManager manager(nullptr, false);
    manager.InjectDB(db);
    return operation(manager);
  } catch (const std::exception& e) {
    Print(LOG_ERROR, "%s failed: the stored landmarks cannot be read (%s).", what, e.what());
    return failure;
  }
}

// The landmarks a fresh load of the experiment finds: (points, patches).
std::pair<size_t, size_t> LandmarkStoredCounts(const ProjectIO::DBAccessor& db) {
  LandmarkManager manager(nullptr, false);
  manager.InjectDB(db);
  return {manager.GetPointLandmarks().size(), manager.GetPatchLandmarks().size()};
}

// Records under the prefix of the current experiment that decode as the
// family's record; one that does not is skipped, as loading skips it.
template <typename Decode>
int LandmarkCountRecords(const ProjectIO::DBAccessor& db, const char* prefix, Decode decode) {
  const ProjectIO::ComposedKey scoped = db.ScopedKey(prefix);
  if (!scoped.Ok()) return 0;
  int count = 0;
  ProjectIO::DBIterator it(db, scoped.c_str());
  for (; it.IsValid(); it.Next()) {
    if (it.IsValueEmpty()) continue;
    try {
      decode(it.GetValueView());
      ++count;
    } catch (const std::exception& e) {
      Print(LOG_WARNING, "The landmark record %s cannot be read (%s); it is not counted",
            ProjectIO::PrintableKey(it.GetKeyView()).c_str(), e.what());
    }
  }
  if (it.HasError())
    Print(LOG_ERROR, "Counting the landmark records under \"%s\" stopped early: %s",
          ProjectIO::PrintableKey(scoped.View()).c_str(), it.GetErrorText().c_str());
  return count;
}

}  // namespace

// ---- Creation and deletion ----
// Each answers from a fresh load after the change, so a record that could
// not be written (or deleted) is never reported as done.

bool ProjectMeta::CreateLandmark(const std::string& experiment, const std::string& name,
                                 const glm::ivec3& color, bool isMultiPlacement) {
  if (!SelectExperiment(experiment)) return false;
  return LandmarkOperationWith(dbAccessor, "CreateLandmark", false, [&](LandmarkManager& m) {
    const size_t before = m.GetPointLandmarks().size();
    m.CreateLandmark(name, color, isMultiPlacement);
    return LandmarkStoredCounts(dbAccessor).first == before + 1;
  });
}

bool ProjectMeta::CreateLandmarks(const std::string& experiment, int count, const glm::ivec3& color,
                                  bool isMultiPlacement) {
  if (!SelectExperiment(experiment)) return false;
  if (count < 0) {
    Print(LOG_ERROR, "CreateLandmarks cannot create %d landmarks.", count);
    return false;
  }
  return LandmarkOperationWith(dbAccessor, "CreateLandmarks", false, [&](LandmarkManager& m) {
    const size_t before = m.GetPointLandmarks().size();
    m.CreateLandmarks(count, color, isMultiPlacement);
    return LandmarkStoredCounts(dbAccessor).first == before + static_cast<size_t>(count);
  });
}

bool ProjectMeta::CreatePatchLandmark(const std::string& experiment, const std::string& name,
                                      const glm::ivec3& color) {
  if (!SelectExperiment(experiment)) return false;
  return LandmarkOperationWith(dbAccessor, "CreatePatchLandmark", false, [&](LandmarkManager& m) {
    const size_t before = m.GetPatchLandmarks().size();
    m.CreatePatch(name, color);
    return LandmarkStoredCounts(dbAccessor).second == before + 1;
  });
}

bool ProjectMeta::DeleteLandmark(const std::string& experiment, const std::string& name) {
  if (!SelectExperiment(experiment)) return false;
  return LandmarkOperationWith(dbAccessor, "DeleteLandmark", false, [&](LandmarkManager& m) {
    const LandmarkManager::LandmarkSelection found = m.GetLandmark(name);
    if (found.type == 2) return false;
    const auto [points, patches] = LandmarkStoredCounts(dbAccessor);
    m.DeleteLandmarkFromDB(name);
    const auto [pointsAfter, patchesAfter] = LandmarkStoredCounts(dbAccessor);
    return found.type == 0 ? pointsAfter + 1 == points : patchesAfter + 1 == patches;
  });
}

bool ProjectMeta::DeleteAllLandmarks(const std::string& experiment) {
  if (!SelectExperiment(experiment)) return false;
  return LandmarkOperationWith(dbAccessor, "DeleteAllLandmarks", false, [&](LandmarkManager& m) {
    m.DeleteAllLandmarks();
    return LandmarkStoredCounts(dbAccessor) == std::pair<size_t, size_t>{0, 0};
  });
}

bool ProjectMeta::DeleteAllPointLandmarks(const std::string& experiment) {
  if (!SelectExperiment(experiment)) return false;
  return LandmarkOperationWith(dbAccessor, "DeleteAllPointLandmarks", false,
                               [&](LandmarkManager& m) {
                                 m.DeleteAllPointLandmarks();
                                 return LandmarkStoredCounts(dbAccessor).first == 0;
                               });
}

bool ProjectMeta::DeleteAllPatchLandmarks(const std::string& experiment) {
  if (!SelectExperiment(experiment)) return false;
  return LandmarkOperationWith(dbAccessor, "DeleteAllPatchLandmarks", false,
                               [&](LandmarkManager& m) {
                                 m.DeleteAllPatchLandmarks();
                                 return LandmarkStoredCounts(dbAccessor).second == 0;
                               });
}

// ---- Edits of one landmark, found by name ----

bool ProjectMeta::RenameLandmark(const std::string& experiment, const std::string& oldName,
                                 const std::string& newName) {
  if (!SelectExperiment(experiment)) return false;
  return LandmarkOperationWith(dbAccessor, "RenameLandmark", false, [&](LandmarkManager& m) {
    const LandmarkManager::LandmarkSelection found = m.GetLandmark(oldName);
    if (found.type == 2) return false;
    // The manager refuses a name another landmark has.
    if (!m.RenameLandmark(found, newName)) return false;
    LandmarkManager check(nullptr, false);
    check.InjectDB(dbAccessor);
    return check.GetLandmark(newName).type == found.type;
  });
}

bool ProjectMeta::ChangeLandmarkColor(const std::string& experiment, const std::string& name,
                                      const glm::ivec3& color) {
  if (!SelectExperiment(experiment)) return false;
  return LandmarkOperationWith(dbAccessor, "ChangeLandmarkColor", false, [&](LandmarkManager& m) {
    const LandmarkManager::LandmarkSelection found = m.GetLandmark(name);
    if (found.type == 0 && found.point) {
      found.point->color = color;
      return m.SaveLandmarkToDB(found.point);
    }
    if (found.type == 1 && found.patch) {
      found.patch->color = color;
      return m.SavePatchToDB(found.patch);
    }
    return false;
  });
}

bool ProjectMeta::ChangePatchLandmarkSize(const std::string& experiment, const std::string& name,
                                          int extraPointsX, int extraPointsY) {
  if (!SelectExperiment(experiment)) return false;
  return LandmarkOperationWith(
      dbAccessor, "ChangePatchLandmarkSize", false, [&](LandmarkManager& m) {
        const LandmarkManager::LandmarkSelection found = m.GetLandmark(name);
        if (found.type != 1 || !found.patch) return false;
        m.SetGridExtraPoints(found.patch, extraPointsX, extraPointsY);
        // Counts the manager refused leave the patch as it was.
        if (found.patch->extraPointsX != extraPointsX || found.patch->extraPointsY != extraPointsY)
          return false;
        return m.SavePatchToDB(found.patch);
      });
}

bool ProjectMeta::ChangePointLandmarkMultiPlacement(const std::string& experiment,
                                                    const std::string& name,
                                                    bool isMultiPlacement) {
  if (!SelectExperiment(experiment)) return false;
  return LandmarkOperationWith(
      dbAccessor, "ChangePointLandmarkMultiPlacement", false, [&](LandmarkManager& m) {
        const LandmarkManager::LandmarkSelection found = m.GetLandmark(name);
        if (found.type != 0 || !found.point) return false;
        found.point->isMultiPlacement = isMultiPlacement;
        return m.SaveLandmarkToDB(found.point);
      });
}

// ---- Listings, in the manager's order ----

std::vector<bool> ProjectMeta::GetAreLandmarksMultiPlacement(const std::string& experiment) {
  if (!SelectExperiment(experiment)) return {};
  return LandmarkOperationWith(dbAccessor, "GetAreLandmarksMultiPlacement", std::vector<bool>(),
                               [](LandmarkManager& m) {
                                 std::vector<bool> flags;
                                 for (const auto& point : m.GetPointLandmarks())
                                   flags.push_back(point->isMultiPlacement);
                                 return flags;
                               });
}

std::vector<glm::ivec3> ProjectMeta::GetPointLandmarkColors(const std::string& experiment) {
  if (!SelectExperiment(experiment)) return {};
  return LandmarkOperationWith(dbAccessor, "GetPointLandmarkColors", std::vector<glm::ivec3>(),
                               [](LandmarkManager& m) {
                                 std::vector<glm::ivec3> colors;
                                 for (const auto& point : m.GetPointLandmarks())
                                   colors.push_back(point->color);
                                 return colors;
                               });
}

std::vector<std::string> ProjectMeta::GetPointLandmarkLabels(const std::string& experiment) {
  if (!SelectExperiment(experiment)) return {};
  return LandmarkOperationWith(dbAccessor, "GetPointLandmarkLabels", std::vector<std::string>(),
                               [](LandmarkManager& m) {
                                 std::vector<std::string> labels;
                                 for (const auto& point : m.GetPointLandmarks())
                                   labels.push_back(point->label);
                                 return labels;
                               });
}

std::vector<glm::ivec3> ProjectMeta::GetPatchLandmarkColors(const std::string& experiment) {
  if (!SelectExperiment(experiment)) return {};
  return LandmarkOperationWith(dbAccessor, "GetPatchLandmarkColors", std::vector<glm::ivec3>(),
                               [](LandmarkManager& m) {
                                 std::vector<glm::ivec3> colors;
                                 for (const auto& patch : m.GetPatchLandmarks())
                                   colors.push_back(patch->color);
                                 return colors;
                               });
}

std::vector<std::string> ProjectMeta::GetPatchLandmarkLabels(const std::string& experiment) {
  if (!SelectExperiment(experiment)) return {};
  return LandmarkOperationWith(dbAccessor, "GetPatchLandmarkLabels", std::vector<std::string>(),
                               [](LandmarkManager& m) {
                                 std::vector<std::string> labels;
                                 for (const auto& patch : m.GetPatchLandmarks())
                                   labels.push_back(patch->label);
                                 return labels;
                               });
}

std::vector<std::pair<int, int>> ProjectMeta::GetPatchLandmarkSizes(const std::string& experiment) {
  if (!SelectExperiment(experiment)) return {};
  return LandmarkOperationWith(dbAccessor, "GetPatchLandmarkSizes",
                               std::vector<std::pair<int, int>>(), [](LandmarkManager& m) {
                                 std::vector<std::pair<int, int>> sizes;
                                 for (const auto& patch : m.GetPatchLandmarks())
                                   sizes.emplace_back(patch->extraPointsX, patch->extraPointsY);
                                 return sizes;
                               });
}

int ProjectMeta::GetNumberOfLandmarks(const std::string& experiment) {
  if (!SelectExperiment(experiment)) return 0;
  const auto point = [](std::string_view bytes) { LandmarkRecords::DecodePoint(bytes); };
  const auto patch = [](std::string_view bytes) { LandmarkRecords::DecodePatch(bytes); };
  return LandmarkCountRecords(dbAccessor, LandmarkManager::kOlderPrefix, point) +
         LandmarkCountRecords(dbAccessor, LandmarkManager::kOrderedPrefix, point) +
         LandmarkCountRecords(dbAccessor, LandmarkManager::kPatchPrefix, patch);
}

// ---- Files ----

bool ProjectMeta::ImportLandmarksCSV(const std::string& experiment, const std::string& file) {
  if (!SelectExperiment(experiment)) return false;
  return LandmarkOperationWith(dbAccessor, "ImportLandmarksCSV", false, [&](LandmarkManager& m) {
    return m.IngestCSV(boost::filesystem::path(file), coordinateFrame);
  });
}

bool ProjectMeta::ExportBasicLandmarksCSV(const std::string& experiment, const std::string& file) {
  if (!SelectExperiment(experiment)) return false;
  return LandmarkOperationWith(
      dbAccessor, "ExportBasicLandmarksCSV", false,
      [&](LandmarkManager& m) { return m.DumpBasicCSV(boost::filesystem::path(file)); });
}

bool ProjectMeta::ExportPlacedLandmarksCSV(const std::string& experiment, const std::string& file) {
  if (!SelectExperiment(experiment)) return false;
  return LandmarkOperationWith(
      dbAccessor, "ExportPlacedLandmarksCSV", false, [&](LandmarkManager& m) {
        return m.DumpPlacedCSV(boost::filesystem::path(file), coordinateFrame);
      });
}

bool ProjectMeta::ExportPlacedLandmarksTPS(const std::string& experiment, const std::string& file) {
  if (!SelectExperiment(experiment)) return false;
  return LandmarkOperationWith(
      dbAccessor, "ExportPlacedLandmarksTPS", false, [&](LandmarkManager& m) {
        return m.ExportSingleTPS(boost::filesystem::path(file), coordinateFrame);
      });
}

namespace ProjectIO {

bool Project::CreateLandmark(const std::string& experiment, const std::string& name,
                             const glm::ivec3& color, bool isMultiPlacement) const {
  return m_impl ? m_impl->CreateLandmark(experiment, name, color, isMultiPlacement) : false;
}
bool Project::CreateLandmarks(const std::string& experiment, int count, const glm::ivec3& color,
                              bool isMultiPlacement) const {
  return m_impl ? m_impl->CreateLandmarks(experiment, count, color, isMultiPlacement) : false;
}
bool Project::CreatePatchLandmark(const std::string& experiment, const std::string& name,
                                  const glm::ivec3& color) const {
  return m_impl ? m_impl->CreatePatchLandmark(experiment, name, color) : false;
}
bool Project::DeleteLandmark(const std::string& experiment, const std::string& name) const {
  return m_impl ? m_impl->DeleteLandmark(experiment, name) : false;
}
bool Project::DeleteAllLandmarks(const std::string& experiment) const {
  return m_impl ? m_impl->DeleteAllLandmarks(experiment) : false;
}
bool Project::DeleteAllPointLandmarks(const std::string& experiment) const {
  return m_impl ? m_impl->DeleteAllPointLandmarks(experiment) : false;
}
bool Project::DeleteAllPatchLandmarks(const std::string& experiment) const {
  return m_impl ? m_impl->DeleteAllPatchLandmarks(experiment) : false;
}
bool Project::RenameLandmark(const std::string& experiment, const std::string& oldName,
                             const std::string& newName) const {
  return m_impl ? m_impl->RenameLandmark(experiment, oldName, newName) : false;
}
bool Project::ChangeLandmarkColor(const std::string& experiment, const std::string& name,
                                  const glm::ivec3& color) const {
  return m_impl ? m_impl->ChangeLandmarkColor(experiment, name, color) : false;
}
bool Project::ChangePatchLandmarkSize(const std::string& experiment, const std::string& name,
                                      int extraPointsX, int extraPointsY) const {
  return m_impl ? m_impl->ChangePatchLandmarkSize(experiment, name, extraPointsX, extraPointsY)
                : false;
}
bool Project::ChangePointLandmarkMultiPlacement(const std::string& experiment,
                                                const std::string& name,
                                                bool isMultiPlacement) const {
  return m_impl ? m_impl->ChangePointLandmarkMultiPlacement(experiment, name, isMultiPlacement)
                : false;
}
std::vector<bool> Project::GetAreLandmarksMultiPlacement(const std::string& experiment) const {
  return m_impl ? m_impl->GetAreLandmarksMultiPlacement(experiment) : std::vector<bool>();
}
std::vector<glm::ivec3> Project::GetPointLandmarkColors(const std::string& experiment) const {
  return m_impl ? m_impl->GetPointLandmarkColors(experiment) : std::vector<glm::ivec3>();
}
std::vector<std::string> Project::GetPointLandmarkLabels(const std::string& experiment) const {
  return m_impl ? m_impl->GetPointLandmarkLabels(experiment) : std::vector<std::string>();
}
std::vector<glm::ivec3> Project::GetPatchLandmarkColors(const std::string& experiment) const {
  return m_impl ? m_impl->GetPatchLandmarkColors(experiment) : std::vector<glm::ivec3>();
}
std::vector<std::string> Project::GetPatchLandmarkLabels(const std::string& experiment) const {
  return m_impl ? m_impl->GetPatchLandmarkLabels(experiment) : std::vector<std::string>();
}
std::vector<std::pair<int, int>> Project::GetPatchLandmarkSizes(
    const std::string& experiment) const {
  return m_impl ? m_impl->GetPatchLandmarkSizes(experiment) : std::vector<std::pair<int, int>>();
}
int Project::GetNumberOfLandmarks(const std::string& experiment) const {
  return m_impl ? m_impl->GetNumberOfLandmarks(experiment) : 0;
}
bool Project::ImportLandmarksCSV(const std::string& experiment, const std::string& file) const {
  return m_impl ? m_impl->ImportLandmarksCSV(experiment, file) : false;
}
bool Project::ExportBasicLandmarksCSV(const std::string& experiment,
                                      const std::string& file) const {
  return m_impl ? m_impl->ExportBasicLandmarksCSV(experiment, file) : false;
}
bool Project::ExportPlacedLandmarksCSV(const std::string& experiment,
                                       const std::string& file) const {
  return m_impl ? m_impl->ExportPlacedLandmarksCSV(experiment, file) : false;
}
bool Project::ExportPlacedLandmarksTPS(const std::string& experiment,
                                       const std::string& file) const {
  return m_impl ? m_impl->ExportPlacedLandmarksTPS(experiment, file) : false;
}

}  // namespace ProjectIO
