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
// Every edit changes memory first and then the records concerned, unless the
// setting "demoMode" is on or no store has been injected yet.
//
// Threads: edits come from the engine thread, the host and the tracing
// tool's worker; the drawing pass (Update) runs on a task-pool worker. Every
// change of the graph, the derived indexes, the components and the drawing
// state is made under m_mutex; the pass only try-locks it and skips the frame
// while an edit holds it, so it never blocks an edit and never sees a graph
// half changed. m_showSWC is atomic because the pass reads it before the
// lock. The queries (GetVertex, IsLeaf, GetColorByComponent, the getters)
// take no lock: they are meant for the thread that edits. The exporters run
// on the caller's thread and take no lock either.

#include <atomic>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "Projects/GeometryPassFrame.h"
#include "Foundation/SWCManager/SWCFlatMaps.h"
#include "Foundation/SWCManager/SWCGraph.h"
#include "ProjectFileIO/ProjectMeta/CoordinateFrame.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"

class GeometryRenderer;
class BaseProject;
class CaptureManager;
class ITransformation;
namespace SB {
class Camera;
}
// The weighted helper graph of assisted tracing (SWCTracing.cpp).
struct SWCHelperGraph;

#ifndef VELMORA_SWC_PROOFREAD_TOOL
#define VELMORA_SWC_PROOFREAD_TOOL 0
#endif
namespace Constants {
// The proofreading walk's contracted graph and colours are built in only when
// this is set (a test program of the walk builds with it on).
inline constexpr bool swc_proofread_tool = VELMORA_SWC_PROOFREAD_TOOL != 0;
}  // namespace Constants

// The coordinates of one helper (candidate) node of assisted tracing, x, y, z
// first.
using point_t = std::vector<double>;
using pointVec = std::vector<point_t>;

// One point of a trace: the helper-node index and its position (skeleton
// space).
struct TracePoint {
  int32_t index = 0;
  glm::vec3 position{0.0f};
};

// What a nearest query found: a vertex id or helper-node index (-1 when
// there was no candidate) and (radius, x, y, z) in project space.
struct NearestNodeInfo {
  int64_t id = -1;
  glm::vec4 value{0.0f};
};

class SWCManager {
 public:
  // A node of the proofreading walk's contracted graph.
  struct ContractedNode {
    int64_t parentVertex = 0;
    int64_t parentNode = 0;
    bool isVisited = false;
    bool isReady = false;
  };

  // Reads the settings "loopControl" and "componentColoring" once.
  SWCManager();
  // Writes nothing to the store.
  ~SWCManager();
  SWCManager(const SWCManager&) = delete;
  SWCManager& operator=(const SWCManager&) = delete;

  // ---- Store ----

  // Attaches the store and rebuilds the skeleton from its records: legacy
  // "vertex::" records (skeleton space) are first rewritten as
  // "swcVertices::" records and deleted; vertices load in ascending id order,
  // edges in key order, then the components are numbered from 1. Every
  // record is read before anything in memory changes: a stored value shorter
  // than its record throws the stream's std::runtime_error and a scan that
  // fails throws ProjectIO::DBError, and either leaves the skeleton and the
  // attached store as they were. A vertex key whose id is not a decimal
  // number is skipped with a warning naming the key.
  void InjectDB(ProjectIO::DBAccessor db);

  // Writes the graph's vertices (converted from the frame into voxels about
  // the centre; a radius of 0 stays 0) and edges as records of the current
  // experiment. Nothing is deleted first: records with other ids stay, those
  // with the same keys are replaced. The graph in memory is not touched.
  // False when a record could not be written (the others are still written).
  bool IngestSWCGraph(const SWCP::Graph& graph, const ProjectIO::CoordinateFrame& frame);

  // ---- Import (caller's thread) ----

  // Replaces the stored skeleton by the nodes of the SWC files (ids of each
  // later file start after the largest id written before it). Every file is
  // read and checked first: the records are replaced in one batch only when
  // all were read; otherwise false, the file and line logged, and the store
  // unchanged. An empty list clears the stored skeleton. The graph in memory
  // is not touched (inject the store again to show the result). Also deletes
  // the project's proofreading file.
  bool IngestSWCs(const std::vector<boost::filesystem::path>& paths, const std::string& projectName,
                  const ProjectIO::CoordinateFrame& frame);
  // The same for one file written by the Vaa3D tracing program (physical
  // units, origin at a volume corner, y reversed).
  bool IngestSWCFromVaa3D(const boost::filesystem::path& path, const glm::vec3& volumeSize,
                          const std::string& projectName);
  // Replaces the skeleton in memory by the neurons of a MouseLight JSON file:
  // one tree per neuron (the roots of its axon and dendrite joined at its
  // soma), with the file's coordinates and radii. Nothing is written, and
  // edits after it stay in memory too, until the next InjectDB brings the
  // stored skeleton back. False (memory unchanged) when the file cannot be
  // read, is not the expected JSON, or has parents that name no sample,
  // repeat or go round; the message names the line.
  bool ImportDragAndDroppedMouseLightJSON(const std::string& path);
  // Replaces the setting "swcTypes" by the table ExportSWCTypesCSV writes.
  // False, the setting unchanged, when the file cannot be read or a line is
  // malformed.
  static bool ImportSWCTypesCSV(const boost::filesystem::path& path);

  // Writes the skeleton as one HOC file for NEURON (positions converted into
  // the frame's centre-origin physical units; each point's comment gives its
  // number within its component, as in the SWC files). False when the file
  // cannot be written.
  bool DumpHOC(const boost::filesystem::path& file, const ProjectIO::CoordinateFrame& frame,
               const std::string& projectName);
  // Replaces the stored skeleton by the sections of the HOC files (ids 0 to
  // n-1 in reading order, "sectionMapping::" records for each point), then
  // injects the store again so memory, indexes and components match the
  // records. Every file is read first: false, the store and memory
  // unchanged, when one cannot be read or holds a malformed number.
  bool IngestHOCs(const std::vector<std::string>& files, const std::string& projectName,
                  const ProjectIO::CoordinateFrame& frame);

  // Reads the voltage tables of the folder "voltages" in the local data
  // folder: file n (its name without extension, a decimal number) holds one
  // value per line; line i goes to element i under n, values of an earlier
  // call stay unless replaced, and the range starts afresh. Entries that are
  // not regular files are skipped. A missing folder, or a name or line that
  // is no number, is logged and changes nothing.
  void ImportVoltageData();
  const std::vector<std::map<int32_t, float>>& GetVoltageData() const { return m_voltageData; }
  float GetMinVoltage() const { return m_minVoltage; }
  float GetMaxVoltage() const { return m_maxVoltage; }
  bool HasVoltageData() const { return m_hasVoltageData; }

  // ---- Assisted tracing (helper nodes and traces in skeleton space) ----

  // Converts the position from scene space into skeleton space (written
  // back) and appends it as a helper node; the index of the first helper
  // node at that position.
  int64_t InsertHelperNode(glm::vec3& position);
  // Links every two helper nodes within the helper-graph radius of each
  // other (twice, once from each end, weighted by their distance); the
  // number of helper edges. Holds m_mutex throughout.
  int64_t RecalculateHelperGraph();
  // Empties helper nodes, edges and graph and both traces.
  void ClearHelperGraph();
  // The shortest helper-graph path from the second-last to the last node
  // into the on-the-fly trace (replaced) or the temporary trace (appended as
  // one segment; nodes already in it are not repeated). True when the graph
  // gave the path; with direct linking, or no path, the two ends are joined
  // straight and the result is false. Fewer than two nodes, or an index that
  // names no helper node, does nothing and gives false.
  bool ComputeShortestPath(const std::vector<int64_t>& nodes, bool onTheFly);
  void ClearOnTheFlyTrace();
  void ClearTempTrace();
  // Removes the last segment of the temporary trace.
  void UndoTempTrace();
  // Turns the temporary trace into vertices (radius 1, the type) joined
  // parent to child in trace order; its first two points and its last snap
  // onto vertices at exactly their position. Then empties the trace.
  void TempTracingToSWC(int type);
  // The nearest vertex (or helper node, radius 1) to the position, given in
  // scene space and written back in skeleton space; id -1 without any.
  NearestNodeInfo GetNearestPoint(glm::vec3& position, bool onSkeleton = true);
  // The nearest contracted node of the proofreading walk.
  NearestNodeInfo GetNearestNode(glm::vec3& position);
  // The rotation taking the direction of `from` onto that of `to`: a half
  // turn about a perpendicular axis for opposite directions, the identity
  // when either is zero.
  static glm::quat RotationBetweenVectors(const glm::vec3& from, const glm::vec3& to);
  const std::vector<TracePoint>& GetTempTrace() const { return m_tempTrace; }
  const std::vector<TracePoint>& GetOnTheFlyTrace() const { return m_onTheFlyTrace; }
  const std::vector<int64_t>& GetTempTraceSegmentSizes() const { return m_tempTraceSegmentSizes; }
  const std::vector<std::pair<int32_t, int32_t>>& GetHelperEdges() const { return m_helperEdges; }
  // The weight of every helper edge, in the order of GetHelperEdges.
  std::vector<double> GetHelperEdgeWeights() const;

  // ---- Edits (positions in scene space: mapped back through m_transform) ----

  // A new vertex with the largest id plus 1 (0 for an empty skeleton; when
  // the largest is the largest possible, the first id free above a held
  // one); it has no edge and no component until an edge reaches it.
  int64_t InsertPoint(const glm::vec3& position, float radius, int32_t type);
  // The edge child-parent, joining the two components (the smaller member
  // list moves; on a tie the child's). With "loopControl" on, an edge inside
  // one component is refused without a trace. An id that names no vertex
  // adds nothing. A repeated call adds a parallel edge.
  void InsertEdge(int64_t child, int64_t parent);
  // Removes the vertex, every edge touching it and their records, and splits
  // its component into the pieces left. An unknown id changes nothing.
  void DeletePoint(int64_t id);
  // Change one vertex and store it; an unknown id changes nothing.
  void UpdatePosition(int64_t id, const glm::vec3& position);
  void UpdateRadius(int64_t id, float radius);
  void UpdateType(int64_t id, int32_t type);

  // ---- Components and depth-first order ----

  // Renumbers every component from 1 in vertex order. Takes m_mutex.
  void RecomputeComponents();
  // Paints everything reachable from start (only its id is used) that is
  // not yet in visited with the component number. Takes m_mutex.
  void DfsComponentPainter(const SWCP::Vertex& start, std::map<int64_t, bool>& visited,
                           int64_t component);
  // Appends the vertices reachable from start in depth-first order, first
  // neighbour first; each one's parentOf entry is the 1-based position in
  // out of the vertex whose neighbour list led to it (parentSample for the
  // neighbours of start). The caller has appended start and marked it
  // visited. No lock: the exporters run on the thread that edits.
  void OrderDepthFirst(int64_t start, std::map<int64_t, bool>& visited,
                       std::vector<SWCP::Vertex>& out, uint64_t parentSample,
                       std::map<int64_t, int64_t>& parentOf) const;

  // ---- Sholl analysis (SWCManagerSholl.cpp) ----

  // Stores the radius step and counts the spheres needed to reach the
  // farthest vertex of the origin's component: 0 without an origin in a
  // component or for a radius that is not positive; more than 125 spheres
  // set radius and count to 0. Takes m_mutex.
  void SetShollRadius(float radius);
  float GetShollRadius() const { return m_shollRadius; }
  int32_t GetShollShellCount() const { return m_shollShellCount; }
  // Counts the crossings of the origin's neuron with every sphere and writes
  // "sholl_<date>_<time>.csv" in the documents folder (three header lines,
  // then one line per sphere, CRLF), then asks the capture manager (when
  // given) for a 1024 x 1024 thumbnail of the view, written beside it as
  // ".png" by the task pool. False, nothing written, without an origin in a
  // component or when the table cannot be written. Takes m_mutex.
  bool ComputeShollAnalysis(const std::string& units, CaptureManager* capture);

  // ---- Proofreading walk (SWCManagerProofread.cpp; only with
  // Constants::swc_proofread_tool, otherwise there are no contracted nodes
  // and the walk finds nothing to do) ----

  // Visits a contracted node: marks the chain to its parent node visited and
  // makes its children ready. Takes m_mutex.
  void SetVisited(int64_t id);
  // The branch point (or root) on the visit stack that still has an
  // unvisited neighbour, or -1; entries without one are popped.
  int64_t FindNextNodeToVisit();
  // Turns the project so that the next node's unvisited branch points along
  // the camera's up vector, and moves it so that the node lies 0.25 in front
  // of the viewer along the view direction. Nothing when no node is left.
  void TeleportToNextNode(BaseProject* project, SB::Camera* camera, const glm::vec3& viewer);
  void TeleportToNextNode(ITransformation* transformation, SB::Camera* camera,
                          const glm::vec3& viewer);
  // Undoes the last visit and writes the proofreading file; false (nothing
  // changed) without a visit to undo or when it was a root's.
  bool UndoLastVisit(BaseProject* project);
  bool UndoLastVisit(const std::string& projectName);
  // The proofreading file "<project name>_proofread.json" in the local data
  // folder: the visited contracted nodes in ascending id order. Only a
  // project name that is one plain path element names a file; otherwise
  // nothing is written and ReadJSON answers false.
  void WriteJSON(BaseProject* project);
  void WriteJSON(const std::string& projectName);
  // Reads the file and replays its visits; false, nothing changed, when it
  // cannot be read or is not valid JSON.
  bool ReadJSON(BaseProject* project);
  bool ReadJSON(const std::string& projectName);
  // The contracted node of a vertex, or null.
  const ContractedNode* GetContractedNode(int64_t id) const;
  const std::vector<int64_t>& GetVisitStack() const { return m_visitStack; }
  const std::vector<int64_t>& GetVisitHistory() const { return m_visitHistory; }

  // ---- Drawing ----

  // The project's cut planes to the renderer while "cutSWC" is on, none
  // otherwise (engine thread).
  void UpdateSynchronous(GeometryRenderer* renderer, BaseProject* project);
  // One drawing pass into the renderer (a task-pool worker or the host):
  // edges as tapered cylinders, vertices and helper nodes as spheres, the
  // helper graph and traces while shown, the Sholl shells. Returns at once,
  // drawing nothing, while an edit holds m_mutex. The frame gives the
  // project scale as the engine thread copied it when it queued the pass;
  // the project form takes it from the project on the calling thread (1
  // without one).
  void Update(GeometryRenderer* renderer, const GeometryPassFrame& frame);
  void Update(GeometryRenderer* renderer, BaseProject* project);

  // ---- Export (caller's thread; true on success) ----

  // One SWC file per component, numbered in depth-first order from the first
  // member; then one single-node file per vertex no edge has reached. Files
  // are named by the path without a ".swc" extension plus the file number in
  // five digits and ".swc", in the path's folder. A file that cannot be
  // opened or written logs "Error cannot open file: <name>" and stops the
  // export with false; the files written before stay.
  bool DumpSWC(const boost::filesystem::path& path, const ProjectIO::CoordinateFrame& frame,
               const std::string& projectName);
  // The same as skeleton CSV files: the first under the path itself, the
  // k-th after it under the path without a ".csv" extension plus " (k).csv".
  bool DumpCSV(const boost::filesystem::path& path, const ProjectIO::CoordinateFrame& frame);
  // Every vertex (id + 1, position, radius, type) in vertex order.
  bool DumpPositionsCSV(const boost::filesystem::path& path,
                        const ProjectIO::CoordinateFrame& frame);
  // One line per vertex with edges: id + 1 and its neighbours' ids + 1.
  bool DumpAdjListCSV(const boost::filesystem::path& path);
  // The type table of the setting "swcTypes" as "ID,SWC Type" CSV.
  static bool ExportSWCTypesCSV(const boost::filesystem::path& path);

  // ---- Queries (no lock: for the thread that edits) ----

  // (radius, transformed position) of a vertex, or (1, x, y, z) of the
  // helper node with that index; (1e-6, 0, 0, 0) when there is none.
  glm::vec4 GetVertex(int64_t id, bool skeletonVertex = true) const;
  // Exactly one adjacency entry (a parallel edge counts twice).
  bool IsLeaf(int64_t id) const;
  bool IsReady(int64_t id) const;
  bool IsTempTraceEmpty() const { return m_tempTrace.empty(); }
  // Palette colour of the vertex's component modulo 255 (0 without one).
  glm::ivec3 GetColorByComponent(int64_t id) const;
  // The component number of a vertex, 0 without one.
  int64_t GetComponent(int64_t id) const;
  int64_t GetComponentCount() const { return m_componentCount; }
  // The member ids of every component by number (1 to the count; a list
  // emptied by a merge stays), read like a std::map.
  const SWCFlatMap<std::vector<int64_t>>& GetComponentMembers() const { return m_componentMembers; }
  const SWCP::Graph& GetGraph() const { return m_graph; }
  // The neighbour ids of every vertex that has any, in the order the edges
  // were added (a parallel edge twice), read like a std::map by id.
  const SWCAdjacency& GetAdjacency() const { return m_adjacency; }
  const std::vector<std::pair<int64_t, int64_t>>& GetEdgeIndices() const { return m_edgeIndices; }
  // The section number of each vertex id the stored section records name
  // (as of the last InjectDB).
  const SWCFlatMap<int32_t>& GetSectionMapping() const { return m_sectionMapping; }
  // The vertex with id m_shollOrigin; radius 0 when there is none.
  SWCP::Vertex GetShollOrigin() const;
  // Index of the first helper node equal to the coordinates, or the count.
  size_t GetHelperNodeIndex(point_t coordinates) const;

  // ---- Single members (setters of drawn state take m_mutex) ----
  glm::mat4 GetTransform() const { return m_transform; }
  void SetTransform(const glm::mat4& transform);
  bool GetShowSWC() const { return m_showSWC.load(); }
  void SetShowSWC(bool show) { m_showSWC.store(show); }
  bool GetLoopControl() const { return m_loopControl; }
  float GetHelperGraphRadius() const { return m_helperGraphRadius; }
  void SetHelperGraphRadius(float radius) { m_helperGraphRadius = radius; }
  bool GetVisualizeHelperGraph() const { return m_visualizeHelperGraph; }
  void SetVisualizeHelperGraph(bool on);
  bool GetVisualizeAllHelperGraphEdges() const { return m_visualizeAllHelperGraphEdges; }
  void SetVisualizeAllHelperGraphEdges(bool on);
  bool GetIsDirectLinkingEnabled() const { return m_isDirectLinkingEnabled; }
  void SetIsDirectLinkingEnabled(bool on) { m_isDirectLinkingEnabled = on; }
  size_t GetHelperNodeCount() const { return m_helperNodes.size(); }
  void SetHelperNodes(const std::vector<point_t>& nodes);
  void SetHoveredNode(bool isHovering, const glm::vec3& position);
  void SetShollOrigin(int64_t id);
  int64_t GetNumberOfNodesCalculated() const { return m_numberOfNodesCalculated; }
  int32_t GetVisitedCount() const { return m_visitedCount; }
  int32_t GetContractedNodeCount() const { return static_cast<int32_t>(m_contractedNodes.size()); }

  // The mutex every edit holds while it changes memory (for callers that
  // must keep the drawing pass out of a longer change).
  std::mutex& GetMutex() { return m_mutex; }

 private:
  // Caller holds m_mutex: the id InsertPoint hands out.
  int64_t NewVertexId() const;
  // Caller holds m_mutex: the id index afresh from the vertex list, every
  // id without a component (a repeated id keeps its last position).
  void BuildIdIndex();
  // Caller holds m_mutex: the edge positions and the neighbour lists afresh
  // from the edge list, through the id index.
  void RebuildIndices();
  // Caller holds m_mutex: with the walk built in, the contracted graph of
  // every component, its roots as the graph's roots. Afresh (a new store):
  // the visit history and count start again too.
  void BuildContractedGraphs(bool afresh);
  // The normalised direction, in the project's scene space, from the node to
  // its first unvisited neighbour; zero without one.
  glm::vec3 DirectionToNextUnvisited(int64_t node, ITransformation* transformation) const;
  // Caller holds m_mutex: the numbering of RecomputeComponents.
  void RecomputeComponentsLocked();
  // The same numbering over vertex positions; the ids must be unique. False,
  // changing nothing, when m_edgeIndices names a position past the list.
  bool RecomputeComponentsByPosition();
  // Caller holds m_mutex: paints every vertex reachable from start and not
  // yet visited with the component number.
  void PaintComponent(int64_t start, std::map<int64_t, bool>& visited, int64_t component,
                      bool eraseFromOld = true);
  // The same walk; visit(id, position) marks a vertex and is true when it
  // was not marked before.
  template <typename Visit>
  void PaintFrom(int64_t start, int64_t component, bool eraseFromOld, Visit&& visit);
  // Caller holds m_mutex: moves the id from its component's member list to
  // that of `component`. Without eraseFromOld the id stays in the old list
  // too, and the caller filters that list afterwards. An id not in the
  // index changes nothing.
  void MoveToComponent(int64_t id, int64_t component, bool eraseFromOld = true);
  // Writes the vertex record with that id unless "demoMode" is on or no
  // store is attached (no lock: the record is a copy).
  void StoreVertex(const SWCP::Vertex& vertex);
  // Whether edits reach the store.
  bool WritesToStore() const;
  // Deletes the skeleton's vertex and edge records and writes these (stored
  // form) in one batch: all or nothing.
  // Section records ("sectionMapping::") are written in the same batch; those
  // of other keys stay.
  bool ReplaceStoredSkeleton(const std::vector<SWCP::Vertex>& vertices,
                             const std::vector<SWCP::Edge>& edges,
                             const std::map<int64_t, int32_t>& sections = {});
  // The component lists the exporters write: each non-empty component's
  // member list in ascending number, then one list per vertex without one.
  std::vector<std::vector<int64_t>> ExportComponents() const;
  // The nodes of one exported tree in depth-first order with their 1-based
  // parent numbers (-1 for the first).
  void OrderTree(const std::vector<int64_t>& members, std::vector<SWCP::Vertex>& nodes,
                 std::vector<int64_t>& parents) const;

  glm::mat4 m_transform{1.0f};
  SWCP::Graph m_graph;
  // Each vertex id's position and component number.
  SWCIdIndex m_idToIndex;
  // One neighbour list per vertex position, read through m_idToIndex.
  SWCAdjacency m_adjacency{m_idToIndex};
  std::vector<std::pair<int64_t, int64_t>> m_edgeIndices;
  std::mutex m_mutex;
  bool m_visualizeHelperGraph = false;
  bool m_visualizeAllHelperGraphEdges = true;
  float m_helperGraphRadius = 15.0f;
  std::atomic<bool> m_showSWC{true};
  bool m_loopControl = false;
  bool m_componentColoring = false;
  bool m_proofreadTool = Constants::swc_proofread_tool;
  int32_t m_visitedCount = 0;
  int64_t m_componentCount = 0;
  SWCFlatMap<std::vector<int64_t>> m_componentMembers;
  SWCFlatMap<int32_t> m_sectionMapping;
  ProjectIO::DBAccessor m_db;
  bool m_storeAttached = false;
  // Set by the MouseLight import: the skeleton in memory is not the stored
  // one, so edits must not write records until the next InjectDB.
  bool m_memoryOnly = false;
  std::map<int64_t, ContractedNode> m_contractedNodes;
  // Roots and visited branch points that may have unvisited branches (top
  // last), and the visited nodes in visit order.
  std::vector<int64_t> m_visitStack;
  std::vector<int64_t> m_visitHistory;
  pointVec m_helperNodes;
  std::vector<std::pair<int32_t, int32_t>> m_helperEdges;
  std::vector<TracePoint> m_onTheFlyTrace;
  std::vector<TracePoint> m_tempTrace;
  std::vector<int64_t> m_tempTraceSegmentSizes;
  std::vector<std::map<int32_t, float>> m_voltageData;
  float m_minVoltage = std::numeric_limits<float>::max();
  float m_maxVoltage = std::numeric_limits<float>::lowest();
  bool m_hasVoltageData = false;
  std::shared_ptr<SWCHelperGraph> m_helperGraph;
  glm::vec3 m_hoveredPosition{0.0f};
  bool m_isHovering = false;
  int64_t m_shollOrigin = INT64_MIN;  // names no vertex
  float m_shollRadius = 0.0f;
  int32_t m_shollShellCount = 0;
  bool m_isDirectLinkingEnabled = false;
  int64_t m_numberOfNodesCalculated = 0;
};
