// The measurement imports over arbitrary bytes (see FuzzBodies.h): the JSON
// import into a temporary LevelDB store of the process (made once, removed
// at exit), and the CSV line and text readers.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Foundation/MeasuringToolManager/MeasuringToolManager.h"
#include "FuzzBodies.h"
#include "FuzzScratchStore.h"
#include "ProjectFileIO/ProjectMeta/DBIterator.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "SBFramework/SBAssert.h"

namespace {

// Starts the store with one distance measurement of two anchors and one angle, with both counters
// set to match, so an import meets existing records rather than an empty store. The base is
// constructed first, which makes db usable here.
struct MeasuringFuzzStore : VelmoraFuzz::ScratchStore {
  MeasuringFuzzStore() : ScratchStore("measuring") {
    MeasuringToolManager::Anchor anchor;
    MeasuringToolManager::WriteAnchorToDB(db, "default::distanceMeasurements::1::1", anchor);
    anchor.position = glm::vec3(2.0f);
    MeasuringToolManager::WriteAnchorToDB(db, "default::distanceMeasurements::1::2", anchor);
    db.PutExperimentInt("numberOfMeasurements", 1);
    MeasuringToolManager::AngleAnchor angle;
    angle.ref1 = glm::vec3(1, 0, 0);
    angle.ref2 = glm::vec3(0, 1, 0);
    MeasuringToolManager::WriteAngleAnchorToDB(db, "default::angleMeasurements::1", angle);
    db.PutExperimentInt("numberOfAngles", 1);
  }
};

}  // namespace

int VelmoraFuzz::MeasuringJSONImportOneInput(const uint8_t* data, size_t size) {
  // Seeded on the first input only, then shared by the rest of the run.
  static MeasuringFuzzStore store;
  const std::string path = store.WriteInput(data, size, "input.json");
  if (path.empty()) return 0;
  // Taken before LoadFromDB, so on a refusal the load too must have left the store as it was.
  const std::string before = store.Contents();
  MeasuringToolManager manager;
  manager.LoadFromDB(store.db);
  const ProjectIO::CoordinateFrame frame(glm::vec3(0.5f, 0.5f, 1.0f), glm::vec3(64.0f));
  if (!manager.IngestJSON(path, frame)) {
    if (store.Contents() != before) std::abort();  // a refusal changed the store
    return 0;
  }
  // The default of -1 makes a missing counter fail the check below, as a negative stored one does.
  const int32_t lengths = store.db.GetExperimentInt("numberOfMeasurements", -1);
  const int32_t angles = store.db.GetExperimentInt("numberOfAngles", -1);
  if (lengths < 0 || angles < 0) std::abort();
  int32_t stored = 0;
  // Counts the angle records by key prefix: a counter of 3 beside 2 records aborts.
  for (ProjectIO::DBIterator it(store.db, "default::angleMeasurements::"); it.IsValid(); it.Next())
    ++stored;
  if (stored != angles) std::abort();
  return 0;
}

int VelmoraFuzz::MeasuringCSVLineOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<glm::vec3> points;
  std::string error;
  // An accepted line may hold no NaN or infinity in any coordinate.
  if (MeasurementExchange::ParseCSVLine(text, points, &error)) {
    for (const glm::vec3& p : points)
      if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) std::abort();
  } else if (error.empty()) {
    std::abort();  // a refusal names its reason
  }
  std::vector<std::vector<glm::vec3>> measurements;
  if (!MeasurementExchange::ParseCSVText(text, measurements, &error)) {
    // With position 0, rfind tests the prefix only: the message has to begin with the line it
    // refuses.
    if (error.rfind("line ", 0) != 0) std::abort();
    return 0;
  }
  // Every measurement is one line of the text after the first.
  size_t lines = 0;
  // A first line and two more hold 2 newlines, with or without a header's worth of text, and so
  // allow at most 2 measurements.
  for (char c : text) lines += c == '\n';
  if (measurements.size() > lines) std::abort();
  return 0;
}
