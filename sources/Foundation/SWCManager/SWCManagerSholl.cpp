// Sholl analysis: crossings of one neuron with concentric spheres around a
// chosen vertex, written as a table with a thumbnail of the view.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include <glm/geometric.hpp>

#include "Capture/CaptureManager.h"
#include "Capture/WritePngFile.h"
#include "Foundation/SWCManager/SWCManager.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBNumberText.h"
#include "TaskManager/TaskManager.h"

namespace {

constexpr int32_t kMaxShells = 125;
constexpr int kThumbnailSize = 1024;

glm::vec3 PositionOf(const SWCP::Vertex& v) {
  return glm::vec3(static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z));
}

// The sphere index of a point at `distance`: ceil(distance / r), taken as
// the spheres are numbered (a point on sphere j has index j). Far beyond
// any sphere drawn the index is clamped; it only has to order correctly.
int64_t ShellIndex(float distance, float inverseRadius) {
  const float k = std::ceil(distance * inverseRadius);
  if (!(k < 1e15f)) return static_cast<int64_t>(1e15);
  return static_cast<int64_t>(k);
}

std::string Format(const char* format, double value) {
  char text[64];
  SB::FormatNumbers(text, sizeof text, format, value);
  return text;
}

}  // namespace

void SWCManager::SetShollRadius(float radius) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_shollRadius = radius;
  m_shollShellCount = 0;
  const auto origin = m_idToIndex.find(m_shollOrigin);
  if (origin == m_idToIndex.end()) return;
  const auto members = m_componentMembers.find(GetComponent(m_shollOrigin));
  if (members == m_componentMembers.end()) return;
  const glm::vec3 o = PositionOf(m_graph.vertices[origin->second.position]);
  float farthest = 0.0f;
  for (int64_t id : members->second) {
    const auto at = m_idToIndex.find(id);
    if (at == m_idToIndex.end()) continue;
    farthest =
        std::max(farthest, glm::length(PositionOf(m_graph.vertices[at->second.position]) - o));
  }
  // A radius of 0 (or less, or not a number) gives no spheres rather than
  // an endless count.
  const float count = radius > 0.0f ? std::ceil(farthest / radius) : 0.0f;
  if (!(count <= static_cast<float>(kMaxShells))) {
    m_shollRadius = 0.0f;
    m_shollShellCount = 0;
    return;
  }
  m_shollShellCount = static_cast<int32_t>(count);
}

bool SWCManager::ComputeShollAnalysis(const std::string& units, CaptureManager* capture) {
  std::string table;
  const std::string base = "sholl_" + SB::FileSystem::GenDateTimeSecStr();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto origin = m_idToIndex.find(m_shollOrigin);
    if (origin == m_idToIndex.end()) return false;
    const auto members = m_componentMembers.find(GetComponent(m_shollOrigin));
    if (members == m_componentMembers.end()) return false;
    const std::unordered_set<int64_t> neuron(members->second.begin(), members->second.end());
    const glm::vec3 o = PositionOf(m_graph.vertices[origin->second.position]);
    const float r = m_shollRadius;
    const int32_t shells = m_shollShellCount;

    double length = 0.0;
    int64_t total = 0;
    std::vector<int64_t> crossings(static_cast<size_t>(std::max(shells, 0)) + 1, 0);
    const bool counted = r > 0.0f && std::isfinite(r);
    const float inverse = counted ? 1.0f / r : 0.0f;
    for (const auto& [childIndex, parentIndex] : m_edgeIndices) {
      const SWCP::Vertex& a = m_graph.vertices[parentIndex];
      const SWCP::Vertex& b = m_graph.vertices[childIndex];
      if (neuron.find(a.id) == neuron.end()) continue;
      const glm::vec3 pa = PositionOf(a);
      const glm::vec3 pb = PositionOf(b);
      length += glm::length(pb - pa);
      if (!counted) continue;
      const int64_t ka = ShellIndex(glm::length(o - pa), inverse);
      const int64_t kb = ShellIndex(glm::length(o - pb), inverse);
      // The edge crosses the spheres min(ka, kb) to max(ka, kb) - 1; sphere
      // 0, the origin itself, is never counted.
      const int64_t first = std::max<int64_t>(std::min(ka, kb), 1);
      const int64_t last = std::max(ka, kb) - 1;
      if (last < first) continue;
      total += last - first + 1;
      for (int64_t j = first; j <= std::min<int64_t>(last, shells); ++j) ++crossings[j];
    }

    table += "# Dendrite Length: " + Format("%f", length) + units + "\r\n";
    table += "# Total Intersections: " + std::to_string(total) + "\r\n";
    table += "Sphere Number, Radius (" + (units.empty() ? std::string("units") : units) +
             "), Intersection Count\r\n";
    for (int32_t j = 1; j <= shells; ++j) {
      const float radius = static_cast<float>(j) * r;
      table += std::to_string(j) + ", " + Format("%.2f", radius) + ", " +
               std::to_string(crossings[j]) + "\r\n";
    }
  }

  SB::FileHandle file =
      SB::FileSystem::OpenFile(base + ".csv", SB::IFile::FILE_WRITE, SB::Location::Documents);
  if (!file.Valid() || !file.Write(table.data(), table.size())) {
    Print(LOG_ERROR, "The Sholl analysis could not be written to %s.csv in the documents folder.",
          base.c_str());
    return false;
  }
  file.Flush();
  file.Close();

  if (capture) {
    capture->SetReciever(std::make_shared<CallbackCaptureReceiver>(
        kThumbnailSize, kThumbnailSize, 0, [capture, base](const Raster& frame) {
          capture->SetIsThumbnailCapture(false);
          // Only the frame and the name travel: the task touches no member.
          TaskManager::GetInstance()->AddTaskToFront(new TaskManager::Task(
              [frame, base](std::function<void()>&) {
                WritePngFile(Resize(frame, glm::ivec2(kThumbnailSize)), base + ".png",
                             SB::Location::Documents, false);
              },
              "Sholl thumbnail"));
        }));
    capture->SetIsThumbnailCapture(true);
  }
  return true;
}
