// Skeletons brought in as graphs (a container file's filaments).

#include <exception>

#include "Foundation/SWCManager/SWCManager.h"
#include "ProjectFileIO/ProjectMeta/ProjectMeta.h"
#include "SBFramework/SBAssert.h"

bool ProjectMeta::ImportSWCGraph(const SWCP::Graph& graph) {
  // The manager reads the stored skeleton when the store is attached; a
  // damaged record stops the import instead of the caller.
  try {
    SWCManager manager;
    manager.InjectDB(dbAccessor);
    if (manager.IngestSWCGraph(graph, coordinateFrame)) return true;
    Print(LOG_ERROR, "The skeleton of %zu vertices and %zu edges was not stored completely.",
          graph.vertices.size(), graph.edges.size());
  } catch (const std::exception& e) {
    Print(LOG_ERROR, "The skeleton was not imported: the stored skeleton cannot be read (%s).", e.what());
  }
  return false;
}
