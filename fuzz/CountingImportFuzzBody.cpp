// The counting-point imports over arbitrary bytes, each into a temporary
// LevelDB store of the process (made once, removed at exit). An import runs
// to its end or its reported refusal; a refusal must leave the store as it
// was, which is checked on every input by comparing the point count read
// back before and after.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ConfigSettings/ConfigManager.h"
#include "Foundation/CountingPointManager/CountingPointManager.h"
#include "FuzzBodies.h"
#include "FuzzScratchStore.h"
#include "ProjectFileIO/ProjectMeta/DBIterator.h"
#include "SBFramework/SBAssert.h"

namespace {

struct Store : VelmoraFuzz::ScratchStore {
  Store() : ScratchStore("counting") {}
  int Count() const {
    int n = 0;
    for (ProjectIO::DBIterator it(db, "default::countingPoints::"); it.IsValid(); it.Next()) ++n;
    return n;
  }
};

}  // namespace

int VelmoraFuzz::CountingImportOneInput(int format, const uint8_t* data, size_t size) {
  static Store store;
  const std::string path = store.WriteInput(data, size, "input");
  if (path.empty()) return 0;
  static CountingPointManager manager;
  manager.InjectDB(store.db);
  const int before = store.Count();
  ProjectIO::CoordinateFrame frame(glm::vec3(0.5f, 0.5f, 1.0f), glm::vec3(64.0f));
  bool imported = false;
  switch (format) {
    case 0: imported = manager.IngestCSV(path, frame); break;
    case 1: imported = manager.IngestJSON(path, frame); break;
    default: imported = manager.IngestCSVFromVaa3D(path, glm::vec3(64.0f)); break;
  }
  if (!imported && store.Count() != before) std::abort();  // a refusal changed the store
  if (imported && store.Count() != manager.GetTotalCount()) std::abort();
  return 0;
}
