#include "Foundation/SWCManager/SWCManager.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <glm/vec3.hpp>

#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "serialisation/SBSerialisation.h"

// The stored layouts of the skeleton records: the fields in this order,
// little-endian and packed. The visited byte comes before the type, unlike
// the in-memory order.
namespace SWCP {

void Serialize(SB::StreamWriter& s, const Vertex& v) {
  SB::Serialize(s, v.id);
  SB::Serialize(s, v.x);
  SB::Serialize(s, v.y);
  SB::Serialize(s, v.z);
  SB::Serialize(s, v.radius);
  SB::Serialize(s, static_cast<uint8_t>(v.visited ? 1 : 0));
  SB::Serialize(s, v.type);
}

void Serialize(SB::StreamReader& s, Vertex& v) {
  SB::Serialize(s, v.id);
  SB::Serialize(s, v.x);
  SB::Serialize(s, v.y);
  SB::Serialize(s, v.z);
  SB::Serialize(s, v.radius);
  uint8_t visited = 0;
  SB::Serialize(s, visited);
  v.visited = visited != 0;
  SB::Serialize(s, v.type);
}

void Serialize(SB::StreamWriter& s, const Edge& e) {
  SB::Serialize(s, e.idParent);
  SB::Serialize(s, e.idChild);
}

void Serialize(SB::StreamReader& s, Edge& e) {
  SB::Serialize(s, e.idParent);
  SB::Serialize(s, e.idChild);
}

}  // namespace SWCP

namespace {

// A section-mapping record: the vertex id and its section number.
struct SectionRecord {
  int64_t id = 0;
  int32_t section = 0;
};

void Serialize(SB::StreamReader& s, SectionRecord& r) {
  SB::Serialize(s, r.id);
  SB::Serialize(s, r.section);
}

void Serialize(SB::StreamWriter& s, const SectionRecord& r) {
  SB::Serialize(s, r.id);
  SB::Serialize(s, r.section);
}

glm::vec3 VoxelSize(const ProjectIO::DBAccessor& db) {
  return db.Get<glm::vec3>("voxelSize", glm::vec3(1.0f));
}

// The mean voxel size, in single precision as the stored radii were made.
float MeanVoxelSize(const glm::vec3& v) { return (v.y + v.x + v.z) * 0.33333334f; }

std::string VertexKey(int64_t id) {
  char text[64];
  std::snprintf(text, sizeof text, "swcVertices::%" PRId64, id);
  return text;
}

std::string EdgeKey(int64_t parent, int64_t child) {
  return "edge::" + std::to_string(parent) + "-" + std::to_string(child);
}

// The id after the last "::" of a key, as a signed decimal.
int64_t IdOfKey(const std::string& key) {
  const size_t at = key.rfind("::");
  return std::strtoll(key.c_str() + (at == std::string::npos ? 0 : at + 2), nullptr, 10);
}

template <typename T>
std::vector<std::pair<std::string, T>> ReadAll(const ProjectIO::DBAccessor& db, const char* keyText) {
  std::vector<std::pair<std::string, T>> records;
  const ProjectIO::ComposedKey prefix = db.ScopedKey(keyText);
  if (prefix.Ok()) db.GetAllWithPrefix(prefix.c_str(), records);
  return records;
}

}  // namespace

template bool ProjectIO::DBAccessor::PutExperimentValue<SWCP::Vertex>(const char*, const SWCP::Vertex&);
template bool ProjectIO::DBAccessor::PutExperimentValue<SWCP::Edge>(const char*, const SWCP::Edge&);
template bool ProjectIO::DBAccessor::GetAllWithPrefix<SWCP::Vertex>(
    const char*, std::vector<std::pair<std::string, SWCP::Vertex>>&) const;
template bool ProjectIO::DBAccessor::GetAllWithPrefix<SWCP::Edge>(
    const char*, std::vector<std::pair<std::string, SWCP::Edge>>&) const;
template bool ProjectIO::DBAccessor::GetAllWithPrefix<SectionRecord>(
    const char*, std::vector<std::pair<std::string, SectionRecord>>&) const;

SWCManager::SWCManager() = default;
SWCManager::~SWCManager() = default;

void SWCManager::InjectDB(ProjectIO::DBAccessor db) {
  m_db = std::move(db);
  const glm::vec3 voxel = VoxelSize(m_db);
  const float mean = MeanVoxelSize(voxel);

  // Legacy records hold skeleton-space values: store them in voxels under
  // their new keys, then drop the old keys in one batch.
  auto legacy = ReadAll<SWCP::Vertex>(m_db, "vertex::");
  if (!legacy.empty()) {
    for (auto& [key, v] : legacy) {
      v.x /= voxel.x;
      v.y /= voxel.y;
      v.z /= voxel.z;
      v.radius /= mean;
      m_db.PutExperimentValue(VertexKey(v.id).c_str(), v);
    }
    m_db.DeleteExperimentKeysWithPrefix("vertex::");
  }

  auto stored = ReadAll<SWCP::Vertex>(m_db, "swcVertices::");
  std::stable_sort(stored.begin(), stored.end(), [](const auto& a, const auto& b) {
    return IdOfKey(a.first) < IdOfKey(b.first);
  });
  std::vector<SWCP::Vertex> vertices;
  vertices.reserve(stored.size());
  for (auto& [key, v] : stored) {
    v.x *= voxel.x;
    v.y *= voxel.y;
    v.z *= voxel.z;
    v.radius *= mean;
    v.visited = false;
    vertices.push_back(v);
  }
  std::vector<SWCP::Edge> edges;
  for (const auto& [key, e] : ReadAll<SWCP::Edge>(m_db, "edge::")) edges.push_back(e);
  const auto sections = ReadAll<SectionRecord>(m_db, "sectionMapping::");

  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_graph.vertices = std::move(vertices);
    m_graph.edges = std::move(edges);
    for (const auto& [key, s] : sections) m_sectionMapping[s.id] = s.section;
    RebuildIndices();
  }
  RecomputeComponents();
}

bool SWCManager::IngestSWCGraph(const SWCP::Graph& graph, const ProjectIO::CoordinateFrame& frame) {
  bool written = true;
  for (const SWCP::Vertex& v : graph.vertices) {
    const glm::vec3 position = frame.FromCustomFrame(
        glm::vec3(static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)),
        ProjectIO::CoordinateFrame::Center, ProjectIO::CoordinateFrame::Voxels);
    SWCP::Vertex record = v;
    record.x = position.x;
    record.y = position.y;
    record.z = position.z;
    record.radius = frame.FromCustomFrame(v.radius, ProjectIO::CoordinateFrame::Voxels);
    record.visited = false;
    written = m_db.PutExperimentValue(VertexKey(v.id).c_str(), record) && written;
  }
  for (const SWCP::Edge& e : graph.edges) {
    written = m_db.PutExperimentValue(EdgeKey(e.idParent, e.idChild).c_str(), e) && written;
  }
  return written;
}

void SWCManager::RebuildIndices() {
  m_idToIndex.clear();
  for (size_t i = 0; i < m_graph.vertices.size(); ++i) {
    m_idToIndex[m_graph.vertices[i].id] = static_cast<int32_t>(i);
  }
  m_edgeIndices.clear();
  m_adjacency.clear();
  for (const SWCP::Edge& e : m_graph.edges) {
    const auto parent = m_idToIndex.find(e.idParent);
    const auto child = m_idToIndex.find(e.idChild);
    // An edge whose ends are not both vertices stays listed but joins nothing.
    if (parent == m_idToIndex.end() || child == m_idToIndex.end()) continue;
    m_edgeIndices.emplace_back(child->second, parent->second);
    m_adjacency[e.idChild].push_back(e.idParent);
    m_adjacency[e.idParent].push_back(e.idChild);
  }
}

void SWCManager::RecomputeComponents() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_componentCount = 0;
  std::map<int64_t, bool> visited;
  for (const SWCP::Vertex& v : m_graph.vertices) {
    if (visited[v.id]) continue;
    visited[v.id] = true;
    ++m_componentCount;
    MoveToComponent(v.id, m_componentCount);
    PaintComponent(v.id, visited, m_componentCount);
  }
}

void SWCManager::PaintComponent(int64_t start, std::map<int64_t, bool>& visited, int64_t component) {
  std::vector<int64_t> stack;
  const auto neighbours = m_adjacency.find(start);
  if (neighbours != m_adjacency.end()) stack = neighbours->second;
  while (!stack.empty()) {
    const int64_t u = stack.back();
    stack.pop_back();
    if (u == start || m_idToIndex.find(u) == m_idToIndex.end() || visited[u]) continue;
    visited[u] = true;
    MoveToComponent(u, component);
    const auto next = m_adjacency.find(u);
    if (next != m_adjacency.end()) stack.insert(stack.end(), next->second.begin(), next->second.end());
  }
}

void SWCManager::MoveToComponent(int64_t id, int64_t component) {
  int64_t& current = m_vertexComponent[id];
  if (current != 0) {
    std::vector<int64_t>& members = m_componentMembers[current];
    const auto at = std::find(members.begin(), members.end(), id);
    if (at != members.end()) members.erase(at);
  }
  current = component;
  m_componentMembers[component].push_back(id);
}
