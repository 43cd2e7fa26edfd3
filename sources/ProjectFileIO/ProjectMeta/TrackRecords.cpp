// Lineage tracks, measurements and skeletons of an experiment: counts and
// deletions on the keys directly, the exchange files through a manager of
// the family made for the one operation.

#include <atomic>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "Foundation/LineageTrackingManager/LineageTrackingManager.h"
#include "Foundation/MeasuringToolManager/MeasuringToolManager.h"
#include "Foundation/SWCManager/SWCManager.h"
#include "ProjectFileIO/ProjectMeta/DBIterator.h"
#include "ProjectFileIO/ProjectMeta/ProjectMeta.h"
#include "SBFramework/SBAssert.h"

namespace {

// Non-empty values under the experiment's prefix.
int TrackRecordsCount(const ProjectIO::DBAccessor& db, const char* prefix) {
  // The prefix is completed with the experiment selected at that moment, so callers select one
  // first. A key that cannot be composed counts as 0, with no log line from here.
  const ProjectIO::ComposedKey scoped = db.ScopedKey(prefix);
  if (!scoped.Ok()) return 0;
  int count = 0;
  ProjectIO::DBIterator it(db, scoped.c_str());
  // A record whose value is empty is walked over but not counted, so the result can be lower than
  // the number of keys under the prefix.
  for (; it.IsValid(); it.Next())
    if (!it.IsValueEmpty()) ++count;
  // The loop ends on a cursor error just as it does at the last key, so the two are told apart
  // only here. The partial count is still returned.
  if (it.HasError())
    Print(LOG_ERROR, "Counting the records under \"%s\" stopped early: %s",
          ProjectIO::PrintableKey(scoped.View()).c_str(), it.GetErrorText().c_str());
  return count;
}

// Each prefix in one batch, in order; false when any batch failed.
bool TrackRecordsDelete(ProjectIO::DBAccessor& db, std::initializer_list<const char*> prefixes) {
  // The deletion stands on the left of &&, so a failed batch does not keep the later prefixes from
  // being tried. The batches are separate: when one fails, what the others removed stays removed.
  bool deleted = true;
  for (const char* prefix : prefixes)
    deleted = db.DeleteExperimentKeysWithPrefix(prefix) && deleted;
  return deleted;
}

// Runs one operation on a manager loaded from the store; a store that
// cannot be read fails it (logged).
template <typename Manager, typename Load, typename Operation>
bool TrackRecordsWith(const char* what, Load load, Operation operation) {
  // The manager lives for this one call: built, filled by `load`, handed to `operation`, destroyed
  // on return. No loaded records are kept between operations, so each call starts from what the
  // store holds then. `load` can fail by answering false or by throwing; both end as a logged
  // false.
  try {
    Manager manager;
    if (!load(manager)) {
      Print(LOG_ERROR, "%s failed: the stored records cannot be read.", what);
      return false;
    }
    // The operation runs inside the same try, so an exception from it also reaches the caller as
    // false. A plain false from it is passed on without a log line here.
    return operation(manager);
  } catch (const std::exception& e) {
    Print(LOG_ERROR, "%s failed: the stored records cannot be read (%s).", what, e.what());
    return false;
  }
}

}  // namespace

// ---- Lineage tracks ----

int ProjectMeta::GetNumberOfLineageTracks(const std::string& experiment) {
  // An experiment that cannot be selected gives 0, the same answer as one without tracks.
  if (!SelectExperiment(experiment)) return 0;
  return TrackRecordsCount(dbAccessor, "lineageTrackingTracks::");
}

// The track records, which GetNumberOfLineageTracks counts, go last, after the points and links.
// True means that all three batches succeeded.
bool ProjectMeta::DeleteLineageTracks(const std::string& experiment) {
  if (!SelectExperiment(experiment)) return false;
  return TrackRecordsDelete(
      dbAccessor, {"lineageTrackingPoints::", "lineageTrackingLinks::", "lineageTrackingTracks::"});
}

bool ProjectMeta::ExportLineageTracksCSV(const std::string& experiment, const std::string& file) {
  if (!SelectExperiment(experiment)) return false;
  // InjectDB's own answer decides whether the load succeeded, unlike the measurement and skeleton
  // loads below, which report failure by exception alone.
  return TrackRecordsWith<LineageTrackingManager>(
      "ExportLineageTracksCSV", [&](LineageTrackingManager& m) { return m.InjectDB(dbAccessor); },
      [&](LineageTrackingManager& m) {
        return m.DumpCSV(boost::filesystem::path(file), coordinateFrame);
      });
}

// The stored tracks are loaded before the file is read, so unreadable records stop the import
// before IngestCSV is reached.
bool ProjectMeta::ImportLineageTracksCSV(const std::string& experiment, const std::string& file) {
  if (!SelectExperiment(experiment)) return false;
  return TrackRecordsWith<LineageTrackingManager>(
      "ImportLineageTracksCSV", [&](LineageTrackingManager& m) { return m.InjectDB(dbAccessor); },
      [&](LineageTrackingManager& m) {
        return m.IngestCSV(boost::filesystem::path(file), coordinateFrame);
      });
}

bool ProjectMeta::AddOnionSeries(const std::string& experiment,
                                 const std::map<int32_t, glm::vec3>& series) {
  if (!SelectExperiment(experiment)) return false;
  // The manager writes point by point and answers true whatever the store
  // did: the stored points, counted before and after, tell whether the
  // series is there whole.
  const int before = TrackRecordsCount(dbAccessor, "lineageTrackingPoints::");
  // The selection must stay the same from the first count to the second, because both counts and
  // the manager work on the keys of the current experiment.
  const bool added = TrackRecordsWith<LineageTrackingManager>(
      "AddOnionSeries", [&](LineageTrackingManager& m) { return m.InjectDB(dbAccessor); },
      [&](LineageTrackingManager& m) {
        return m.AddOnionSeries(series, coordinateFrame, GetLineageColorValue(5), true);
      });
  if (!added) return false;
  const int after = TrackRecordsCount(dbAccessor, "lineageTrackingPoints::");
  // The map's keys are distinct, so each entry must add one record. With 12 points before and a
  // series of 5, 17 must be there afterwards; 15 logs "stored 3 of its 5 points" and gives false,
  // and those 3 stay in the store. An empty series passes, as the count does not change.
  if (after != before + static_cast<int>(series.size())) {
    Print(LOG_ERROR, "AddOnionSeries stored %d of its %zu points.", after - before, series.size());
    return false;
  }
  return true;
}

// ---- Measurements ----

int ProjectMeta::GetNumberOfMeasurements(const std::string& experiment) {
  if (!SelectExperiment(experiment)) return 0;
  // This sum comes from two stored counters, angles and distances, not from walking the records; a
  // counter that was never written adds 0. Code that removes measurements therefore has to reset
  // the counters too, as DeleteMeasurements does.
  return dbAccessor.GetExperimentInt("numberOfAngles", 0) +
         dbAccessor.GetExperimentInt("numberOfMeasurements", 0);
}

bool ProjectMeta::DeleteMeasurements(const std::string& experiment) {
  if (!SelectExperiment(experiment)) return false;
  // Label positions have prefixes of their own and are deleted along with the distances and angles
  // they belong to.
  bool deleted =
      TrackRecordsDelete(dbAccessor, {"distanceMeasurements::", "measurementsLabelPos::",
                                      "angleMeasurements::", "angleMeasurementsLabelPos::"});
  // Both counters are written whatever became of the batches, since the call again stands left of
  // &&. The result is true only when the four batches and both writes succeeded.
  deleted = dbAccessor.PutExperimentInt("numberOfMeasurements", 0) && deleted;
  return dbAccessor.PutExperimentInt("numberOfAngles", 0) && deleted;
}

namespace {

// Binds TrackRecordsWith to the measuring manager. The load step answers true once LoadFromDB
// returns, so only an exception thrown there makes it fail.
template <typename Operation>
bool MeasurementsWith(const ProjectIO::DBAccessor& db, const char* what, Operation operation) {
  return TrackRecordsWith<MeasuringToolManager>(
      what,
      [&](MeasuringToolManager& m) {
        m.LoadFromDB(db);
        return true;
      },
      operation);
}

}  // namespace

bool ProjectMeta::ExportMeasurementCSV(const std::string& experiment, const std::string& file) {
  if (!SelectExperiment(experiment)) return false;
  // The lambda captures the arguments by reference, which holds because MeasurementsWith runs it
  // before returning and does not keep it.
  return MeasurementsWith(dbAccessor, "ExportMeasurementCSV", [&](MeasuringToolManager& m) {
    return m.DumpCSV(boost::filesystem::path(file), coordinateFrame);
  });
}

bool ProjectMeta::ExportMeasurementJSON(const std::string& experiment, const std::string& file) {
  if (!SelectExperiment(experiment)) return false;
  return MeasurementsWith(dbAccessor, "ExportMeasurementJSON", [&](MeasuringToolManager& m) {
    return m.DumpJSON(boost::filesystem::path(file), coordinateFrame);
  });
}

// The existing measurements are loaded first, as for an export, so the file is ingested by a
// manager that has already read the store.
bool ProjectMeta::ImportMeasurementCSV(const std::string& experiment, const std::string& file) {
  if (!SelectExperiment(experiment)) return false;
  return MeasurementsWith(dbAccessor, "ImportMeasurementCSV", [&](MeasuringToolManager& m) {
    return m.IngestCSV(boost::filesystem::path(file));
  });
}

bool ProjectMeta::ImportMeasurementJSON(const std::string& experiment, const std::string& file) {
  if (!SelectExperiment(experiment)) return false;
  return MeasurementsWith(dbAccessor, "ImportMeasurementJSON", [&](MeasuringToolManager& m) {
    return m.IngestJSON(boost::filesystem::path(file), coordinateFrame);
  });
}

// ---- Skeletons ----

int ProjectMeta::GetNumberOfSkeletonNodes(const std::string& experiment) {
  if (!SelectExperiment(experiment)) return 0;
  return TrackRecordsCount(dbAccessor, "swcVertices::");
}

// Edges and section mappings are removed together with the vertices, although
// GetNumberOfSkeletonNodes looks at the vertices alone.
bool ProjectMeta::DeleteSkeletons(const std::string& experiment) {
  if (!SelectExperiment(experiment)) return false;
  return TrackRecordsDelete(dbAccessor, {"swcVertices::", "edge::", "sectionMapping::"});
}

namespace {

// The skeleton counterpart of MeasurementsWith: InjectDB signals an unreadable store by throwing,
// and TrackRecordsWith turns that into a logged false.
template <typename Operation>
bool SkeletonsWith(const ProjectIO::DBAccessor& db, const char* what, Operation operation) {
  return TrackRecordsWith<SWCManager>(
      what,
      [&](SWCManager& m) {
        m.InjectDB(db);
        return true;
      },
      operation);
}

}  // namespace

bool ProjectMeta::ExportSkeletonSWC(const std::string& experiment, const std::string& file) {
  if (!SelectExperiment(experiment)) return false;
  // The project name is fetched before the manager is built and outside the try of
  // TrackRecordsWith; the dump receives it along with the path and the frame.
  const std::string name = GetProjectName();
  return SkeletonsWith(dbAccessor, "ExportSkeletonSWC", [&](SWCManager& m) {
    return m.DumpSWC(boost::filesystem::path(file), coordinateFrame, name);
  });
}

bool ProjectMeta::ExportSkeletonHOC(const std::string& experiment, const std::string& file) {
  if (!SelectExperiment(experiment)) return false;
  const std::string name = GetProjectName();
  return SkeletonsWith(dbAccessor, "ExportSkeletonHOC", [&](SWCManager& m) {
    return m.DumpHOC(boost::filesystem::path(file), coordinateFrame, name);
  });
}

bool ProjectMeta::ExportSkeletonCSV(const std::string& experiment, const std::string& file) {
  if (!SelectExperiment(experiment)) return false;
  return SkeletonsWith(dbAccessor, "ExportSkeletonCSV", [&](SWCManager& m) {
    return m.DumpCSV(boost::filesystem::path(file), coordinateFrame);
  });
}

bool ProjectMeta::ExportAdjacencyListCSV(const std::string& experiment, const std::string& file) {
  // The experiment is checked here instead of through SelectExperiment, so a missing one is
  // reported from this function and the current selection is left as it was.
  if (!dbAccessor.HasExperiment(experiment)) {
    // This operation has always raised the selection report from a line of
    // its own.
    static std::atomic<bool> ignored{false};
    // The flag is static and therefore shared by all projects in the process. Once it is set the
    // report is skipped, but the call still returns false.
    if (!ignored.load(std::memory_order_relaxed)) {
      SB::Detail::AssertFailed("sources/ProjectFileIO/ProjectMeta", 210, "false", &ignored,
                               "Specified dbAccessor directory does not exist");
    }
    return false;
  }
  dbAccessor.SetExperiment(experiment);
  const boost::filesystem::path target(file);
  // Only the last extension is dropped: "out/cell.csv" gives "out/cell_adjacency.csv" and
  // "out/cell_positions.csv". No file is written under the name that was passed in.
  const std::string base = (target.parent_path() / target.stem()).string();
  const boost::filesystem::path adjacency(base + "_adjacency.csv");
  const boost::filesystem::path positions(base + "_positions.csv");
  return SkeletonsWith(dbAccessor, "ExportAdjacencyListCSV", [&](SWCManager& m) {
    // Both files are written whatever the first gives.
    const bool adjacencyWritten = m.DumpAdjListCSV(adjacency);
    // Each result is kept in its own variable, because a direct && between the two calls would
    // skip the positions after a failed adjacency file.
    const bool positionsWritten = m.DumpPositionsCSV(positions, coordinateFrame);
    return adjacencyWritten && positionsWritten;
  });
}

bool ProjectMeta::ImportSkeletonSWC(const std::string& experiment,
                                    const std::vector<std::string>& files) {
  if (!SelectExperiment(experiment)) return false;
  const std::string name = GetProjectName();
  // IngestSWCs takes paths, so the strings are converted up front; the HOC import below hands its
  // strings over unchanged.
  const std::vector<boost::filesystem::path> paths(files.begin(), files.end());
  return SkeletonsWith(dbAccessor, "ImportSkeletonSWC",
                       [&](SWCManager& m) { return m.IngestSWCs(paths, name, coordinateFrame); });
}

bool ProjectMeta::ImportSkeletonHOC(const std::string& experiment,
                                    const std::vector<std::string>& files) {
  if (!SelectExperiment(experiment)) return false;
  const std::string name = GetProjectName();
  return SkeletonsWith(dbAccessor, "ImportSkeletonHOC",
                       [&](SWCManager& m) { return m.IngestHOCs(files, name, coordinateFrame); });
}

// This import is given the volume size in place of the coordinate frame that the other two
// skeleton imports pass on.
bool ProjectMeta::ImportSkeletonSWCFromVaa3D(const std::string& experiment, const std::string& file,
                                             const glm::vec3& volumeSize) {
  if (!SelectExperiment(experiment)) return false;
  const std::string name = GetProjectName();
  return SkeletonsWith(dbAccessor, "ImportSkeletonSWCFromVaa3D", [&](SWCManager& m) {
    return m.IngestSWCFromVaa3D(boost::filesystem::path(file), volumeSize, name);
  });
}
