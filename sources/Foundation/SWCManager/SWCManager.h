#pragma once
// The neuron skeleton of one project: vertices and edges kept in memory with
// the indexes derived from them and the numbering of connected components,
// and kept in the project's metadata store as small fixed-layout records
// (docs/formats/metadata-store.md).
//
// Stored form: "swcVertices::<id>" holds the vertex record (id, x, y, z in
// voxels about the volume's centre, radius in voxels, visited byte, type; 41
// bytes), "edge::<parent>-<child>" the edge record (parent, child; 16 bytes),
// "sectionMapping::<id>-<section>" the section record (id, section; 12
// bytes), each under the store's current experiment. In memory, positions
// are in skeleton space: the stored voxels times the project's "voxelSize".
//
// Threads: m_mutex guards the graph, the derived indexes and the components;
// the store imports touch none of them and take no lock.

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "Foundation/SWCManager/SWCGraph.h"
#include "ProjectFileIO/ProjectMeta/CoordinateFrame.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"

class SWCManager {
 public:
  SWCManager();
  // Writes nothing to the store.
  ~SWCManager();
  SWCManager(const SWCManager&) = delete;
  SWCManager& operator=(const SWCManager&) = delete;

  // Attaches the store and rebuilds the skeleton from its records: legacy
  // "vertex::" records (skeleton space) are first rewritten as
  // "swcVertices::" records and deleted; vertices load in ascending id order,
  // edges in key order, then the components are numbered from 1. A stored
  // value shorter than its record throws the stream's std::runtime_error.
  void InjectDB(ProjectIO::DBAccessor db);

  // Writes the graph's vertices (converted from the frame into voxels about
  // the centre; a radius of 0 stays 0) and edges as records of the current
  // experiment. Nothing is deleted first: records with other ids stay, those
  // with the same keys are replaced. The graph in memory is not touched.
  // False when a record could not be written (the others are still written).
  bool IngestSWCGraph(const SWCP::Graph& graph, const ProjectIO::CoordinateFrame& frame);

 private:
  // Caller holds m_mutex.
  void RebuildIndices();
  // Takes m_mutex.
  void RecomputeComponents();
  // Caller holds m_mutex: paints every vertex reachable from start and not
  // yet visited with the component number.
  void PaintComponent(int64_t start, std::map<int64_t, bool>& visited, int64_t component);
  // Caller holds m_mutex: moves the id from its component's member list to
  // that of `component`.
  void MoveToComponent(int64_t id, int64_t component);

  SWCP::Graph m_graph;
  std::map<int64_t, std::vector<int64_t>> m_adjacency;
  std::map<int64_t, int32_t> m_idToIndex;
  std::vector<std::pair<int64_t, int64_t>> m_edgeIndices;
  std::mutex m_mutex;
  int64_t m_componentCount = 0;
  std::map<int64_t, int64_t> m_vertexComponent;
  std::map<int64_t, std::vector<int64_t>> m_componentMembers;
  std::map<int64_t, int32_t> m_sectionMapping;
  ProjectIO::DBAccessor m_db;
};
