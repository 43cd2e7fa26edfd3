// The proofreading walk: each component contracted to its leaves and branch
// points, visited node by node, with its visits kept in a JSON file of the
// local data folder. Built in only with Constants::swc_proofread_tool; without
// it there are no contracted nodes and every step finds nothing to do.

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <json/json.h>
#include <boost/filesystem/operations.hpp>
#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Foundation/SWCManager/SWCManager.h"
#include "Projects/BaseProject.h"
#include "Projects/ITransformation.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBJsonText.h"

namespace {

glm::vec4 PositionOf(const SWCP::Vertex& v) {
  return glm::vec4(static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z), 1.0f);
}

// Only a project name that is one plain path element names the file, so a
// name like "../x" cannot reach another file.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string::npos && name.find('\0') == std::string::npos;
}

std::string FileName(const std::string& projectName) { return projectName + "_proofread.json"; }

}  // namespace

const SWCManager::ContractedNode* SWCManager::GetContractedNode(int64_t id) const {
  const auto at = m_contractedNodes.find(id);
  return at == m_contractedNodes.end() ? nullptr : &at->second;
}

void SWCManager::BuildContractedGraphs(bool afresh) {
  if (!m_proofreadTool) return;
  if (afresh) {
    m_visitHistory.clear();
    m_visitedCount = 0;
  }
  // Built afresh over the graph as it is now: nodes of removed vertices and
  // roots found before go, the visits that remain are those of the vertices
  // still there.
  m_contractedNodes.clear();
  m_visitStack.clear();
  m_graph.rootIDs.clear();
  m_visitHistory.erase(
      std::remove_if(m_visitHistory.begin(), m_visitHistory.end(),
                     [this](int64_t id) { return m_idToIndex.find(id) == m_idToIndex.end(); }),
      m_visitHistory.end());
  static const SWCNeighbours kNone;
  const auto neighbours = [this](int64_t id) -> const SWCNeighbours& {
    const auto at = m_adjacency.find(id);
    return at == m_adjacency.end() ? kNone : at->second;
  };

  // The depth-first build keeps its frames on a stack of its own: a chain
  // of a million vertices is a million frames deep.
  struct Frame {
    int64_t vertex;
    int64_t previous;
    int64_t lastNode;
    size_t next;  // the next neighbour to look at
  };
  std::vector<Frame> frames;
  for (const auto& [component, members] : m_componentMembers) {
    const auto root = std::find_if(members.begin(), members.end(),
                                   [&](int64_t id) { return neighbours(id).size() == 1; });
    if (root == members.end()) continue;
    const int64_t r = *root;
    m_graph.rootIDs.push_back(r);
    std::unordered_set<int64_t> visited;
    const auto enter = [&](int64_t v, int64_t previous, int64_t lastNode) {
      if (lastNode == -1) {
        m_visitStack.push_back(v);
        ++m_visitedCount;
        m_contractedNodes[v] = ContractedNode{previous, -1, true, false};
        lastNode = v;
      } else if (const size_t degree = neighbours(v).size(); degree == 1 || degree >= 3) {
        m_contractedNodes[v] =
            ContractedNode{previous, lastNode, false, m_contractedNodes[lastNode].isVisited};
        lastNode = v;
      }
      frames.push_back(Frame{v, previous, lastNode, 0});
    };
    enter(r, r, -1);
    while (!frames.empty()) {
      Frame& frame = frames.back();
      const SWCNeighbours& list = neighbours(frame.vertex);
      bool descended = false;
      while (frame.next < list.size()) {
        const int64_t n = list[frame.next++];
        if (n == frame.previous || !visited.insert(n).second) continue;
        const int64_t v = frame.vertex;
        const int64_t lastNode = frame.lastNode;
        enter(n, v, lastNode);  // may move the frames: `frame` is not used after
        descended = true;
        break;
      }
      if (!descended) frames.pop_back();
    }
    for (auto& [id, node] : m_contractedNodes) {
      if (node.parentNode == r) node.isReady = true;
    }
  }
}

void SWCManager::SetVisited(int64_t id) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto at = m_contractedNodes.find(id);
  // Only contracted nodes are visited; any other id changes nothing.
  if (at == m_contractedNodes.end()) return;
  ContractedNode& node = at->second;
  if (!node.isVisited) ++m_visitedCount;
  node.isVisited = true;
  node.isReady = false;

  const auto vertexOf = [this](int64_t v) -> SWCP::Vertex* {
    const auto index = m_idToIndex.find(v);
    return index == m_idToIndex.end() ? nullptr : &m_graph.vertices[index->second.position];
  };
  const auto mark = [&](int64_t v) {
    if (SWCP::Vertex* vertex = vertexOf(v)) vertex->visited = true;
  };
  // The chain from the node to its parent node. Every step goes to a vertex
  // not yet visited (or the parent node), so the walk ends even when the
  // chain was walked before.
  const int64_t p = node.parentNode;
  int64_t current = id;
  if (p != -1) {
    mark(id);
    current = node.parentVertex;
    while (current != p) {
      mark(current);
      const auto list = m_adjacency.find(current);
      if (list == m_adjacency.end()) break;
      int64_t next = current;
      for (int64_t n : list->second) {
        const SWCP::Vertex* vertex = vertexOf(n);
        if (n == p || (vertex && !vertex->visited)) {
          next = n;
          break;
        }
      }
      if (next == current) break;
      current = next;
    }
  }
  mark(current);

  for (auto& [other, child] : m_contractedNodes) {
    if (child.parentNode == id && !child.isVisited) child.isReady = true;
  }
  const auto list = m_adjacency.find(id);
  if (list != m_adjacency.end() && list->second.size() > 2) m_visitStack.push_back(id);
  m_visitHistory.push_back(id);
}

int64_t SWCManager::FindNextNodeToVisit() {
  while (!m_visitStack.empty()) {
    const int64_t top = m_visitStack.back();
    const auto list = m_adjacency.find(top);
    if (list != m_adjacency.end()) {
      for (int64_t n : list->second) {
        const auto index = m_idToIndex.find(n);
        if (index != m_idToIndex.end() && !m_graph.vertices[index->second.position].visited)
          return top;
      }
    }
    m_visitStack.pop_back();
  }
  return -1;
}

glm::vec3 SWCManager::DirectionToNextUnvisited(int64_t node,
                                               ITransformation* transformation) const {
  const auto from = m_idToIndex.find(node);
  const auto list = m_adjacency.find(node);
  if (from == m_idToIndex.end() || list == m_adjacency.end()) return glm::vec3(0.0f);
  const glm::mat4 m = transformation->GetCorrectedTransform() * m_transform;
  for (int64_t n : list->second) {
    const auto index = m_idToIndex.find(n);
    if (index == m_idToIndex.end() || m_graph.vertices[index->second.position].visited) continue;
    const glm::vec3 d = glm::vec3(m * PositionOf(m_graph.vertices[index->second.position])) -
                        glm::vec3(m * PositionOf(m_graph.vertices[from->second.position]));
    const float length = glm::length(d);
    return length > 0.0f ? d / length : glm::vec3(0.0f);
  }
  return glm::vec3(0.0f);
}

void SWCManager::TeleportToNextNode(BaseProject* project, SB::Camera* camera,
                                    const glm::vec3& viewer) {
  if (project) TeleportToNextNode(project->GetTransformation(), camera, viewer);
}

void SWCManager::TeleportToNextNode(ITransformation* t, SB::Camera* camera,
                                    const glm::vec3& viewer) {
  if (!t || !camera) return;
  const int64_t next = FindNextNodeToVisit();
  if (next == -1) return;
  const auto index = m_idToIndex.find(next);
  if (index == m_idToIndex.end()) return;
  const glm::vec3 d = DirectionToNextUnvisited(next, t);
  if (d != glm::vec3(0.0f)) {
    // The branch still to be visited then points along the camera's up
    // direction (a half turn when it points the other way).
    const glm::quat q = RotationBetweenVectors(d, camera->GetUp());
    t->SetRotation(glm::mat4_cast(q) * t->GetRotation());
  }
  const glm::vec3 p(t->GetCorrectedTransform() * m_transform *
                    PositionOf(m_graph.vertices[index->second.position]));
  t->SetTranslation(viewer - p + t->GetTranslation() + 0.25f * camera->GetDirection());
}

bool SWCManager::UndoLastVisit(BaseProject* project) {
  return UndoLastVisit(project ? project->GetProjectName() : std::string());
}

bool SWCManager::UndoLastVisit(const std::string& projectName) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_visitHistory.empty()) return false;
    const int64_t a = m_visitHistory.back();
    if (std::find(m_graph.rootIDs.begin(), m_graph.rootIDs.end(), a) != m_graph.rootIDs.end())
      return false;
    const auto at = m_contractedNodes.find(a);
    m_visitHistory.pop_back();
    m_visitStack.push_back(a);
    if (at == m_contractedNodes.end()) return true;
    ContractedNode& node = at->second;
    node.isReady = true;
    node.isVisited = false;

    const auto vertexOf = [this](int64_t v) -> SWCP::Vertex* {
      const auto index = m_idToIndex.find(v);
      return index == m_idToIndex.end() ? nullptr : &m_graph.vertices[index->second.position];
    };
    // Back along the chain to the parent node, which stays visited. Every
    // step goes to a visited vertex and clears it, so the walk ends.
    const int64_t p = node.parentNode;
    int64_t current = a;
    while (current != p) {
      if (SWCP::Vertex* vertex = vertexOf(current)) vertex->visited = false;
      if (p == -1) break;
      if (current == a) {
        current = node.parentVertex;
        continue;
      }
      const auto list = m_adjacency.find(current);
      if (list == m_adjacency.end()) break;
      int64_t next = current;
      for (int64_t n : list->second) {
        const SWCP::Vertex* vertex = vertexOf(n);
        if (n == p || (vertex && vertex->visited)) {
          next = n;
          break;
        }
      }
      if (next == current) break;
      current = next;
    }
    for (auto& [id, child] : m_contractedNodes) {
      if (child.parentNode == a) child.isReady = false;
    }
  }
  WriteJSON(projectName);
  return true;
}

void SWCManager::WriteJSON(BaseProject* project) {
  WriteJSON(project ? project->GetProjectName() : std::string());
}

void SWCManager::WriteJSON(const std::string& projectName) {
  if (!IsPlainName(projectName)) return;
  Json::Value nodes(Json::arrayValue);
  for (const auto& [id, node] : m_contractedNodes) {
    if (!node.isVisited) continue;
    Json::Value entry(Json::objectValue);
    entry["id"] = Json::Int64(id);
    nodes.append(entry);
  }
  Json::Value root(Json::objectValue);
  root["visitedNodes"] = nodes.empty() ? Json::Value(Json::nullValue) : nodes;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "   ";
  const std::string text = Json::writeString(builder, root) + "\n";

  // Written beside the file and then renamed over it, so a failed write
  // leaves the visits of the last good one.
  const std::string name = FileName(projectName);
  const std::string partial = name + ".partial";
  {
    SB::FileHandle file =
        SB::FileSystem::OpenFile(partial, SB::IFile::FILE_WRITE, SB::Location::LocalAppData);
    if (!file.Valid()) return;  // a file that cannot be written is skipped
    if (!file.Write(text.data(), text.size())) {
      file.Close();
      SB::FileSystem::Delete(partial, SB::Location::LocalAppData);
      return;
    }
    file.Flush();
  }
  if (!SB::FileSystem::Rename(partial, name, SB::Location::LocalAppData))
    SB::FileSystem::Delete(partial, SB::Location::LocalAppData);
}

bool SWCManager::ReadJSON(BaseProject* project) {
  return ReadJSON(project ? project->GetProjectName() : std::string());
}

bool SWCManager::ReadJSON(const std::string& projectName) {
  if (!IsPlainName(projectName)) return false;
  const std::string name = FileName(projectName);
  if (!SB::FileSystem::IsFile(name, SB::Location::LocalAppData)) return false;
  SB::FileHandle file =
      SB::FileSystem::OpenFile(name, SB::IFile::FILE_READ, SB::Location::LocalAppData);
  if (!file.Valid()) return false;
  std::string text(file.GetSize(), '\0');
  size_t read = 0;
  if (!text.empty() && (!file.Read(text.data(), text.size(), &read) || read != text.size()))
    return false;

  Json::Value root;
  std::string errors;
  const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  if (!SB::ParseJson(*reader, text.data(), text.data() + text.size(), &root, &errors)) return false;
  // Checked whole before the first visit: a file that is not what the walk
  // writes changes nothing.
  if (!root.isObject()) return false;
  const Json::Value& nodes = root["visitedNodes"];
  if (nodes.isNull()) return true;
  if (!nodes.isArray()) return false;
  std::vector<int64_t> ids;
  for (const Json::Value& entry : nodes) {
    if (!entry.isObject() || !entry["id"].isInt64()) return false;
    ids.push_back(entry["id"].asInt64());
  }
  if (ids.empty()) return true;
  Print(LOG_INFO, "loading: visitedNodes");
  for (int64_t id : ids) SetVisited(id);
  return true;
}
