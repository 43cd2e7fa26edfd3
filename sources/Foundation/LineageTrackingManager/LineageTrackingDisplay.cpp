// The lineage graph's per-frame drawing and its sharing with the session:
// the graph and its hash go out after every edit, and a graph received from
// the session replaces this one when its hash differs.
#include <cstring>
#include <deque>
#include <unordered_set>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/LineageTrackingManager/LineageTrackingManager.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "InteractiveObject/ObjectScene.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Projects/BaseProject.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "StateSync/WorldState.h"
#include "crypto/SHA256.h"
#include "labels/LabelTextureFactory.h"
#include "serialisation/SBSerialisation.h"

namespace {

const glm::ivec4 kHighlight(255, 60, 0, 255);

glm::ivec4 WithAlpha(const glm::ivec3& color, int alpha) { return glm::ivec4(color, alpha); }

}  // namespace

// ---------------------------------------------------------------- sharing

std::string LineageTrackingManager::EncodeSharedGraph(const TrackingGraph& graph) {
  SB::FileHandle file(new SB::MemoryFileAppenable(), "lineage graph");
  SB::StreamWriter writer(file);
  SB::Records::Serialize(writer, graph);
  // The length is passed along, so zero bytes inside the encoded graph do not cut the string
  // short.
  return std::string(file.GetPointerConst(), file.GetSize());
}

bool LineageTrackingManager::DecodeSharedGraph(std::string_view bytes, TrackingGraph& graph,
                                               std::string& error) {
  try {
    SB::FileHandle file(new SB::MemoryFileNoCopy(bytes.data(), bytes.size()), "lineage graph");
    SB::StreamReader reader(file);
    // Decoding goes into a local graph, which is moved out once the whole read has succeeded; on a
    // throw the caller's graph keeps its contents and the error text is filled in.
    TrackingGraph read;
    SB::Records::Serialize(reader, read);
    graph = std::move(read);
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

void LineageTrackingManager::UpdateWorldState() {
  if (!m_core) return;
  MultiplayerClient* client = m_core->GetMultiplayerClient();
  if (!client) return;
  // The hash is kept here as well as sent. When the same hash comes back in the world state,
  // ReceiveWorldState finds it equal and does not replace the graph with its own copy.
  m_graphHash = sha256(EncodeSharedGraph(m_trackingGraph));
  client->UpdateMultiTrackingHash(m_graphHash);
  client->UpdateLineageTrackingGraph(m_trackingGraph);
}

void LineageTrackingManager::ReceiveWorldState() {
  if (!m_core) return;
  StateSync::WorldState* state = m_core->GetWorldState();
  if (!state || !state->GetIsNewState()) return;
  const char* hashBytes = state->GetRecordData() + StateSync::RecordOffset::MultiTrackingHash;
  // strnlen stops at the field's size, so a hash that fills the whole field without a closing zero
  // is still read within bounds.
  const std::string hash(hashBytes,
                         strnlen(hashBytes, StateSync::WorldRecord::kMultiTrackingHashSize));
  if (hash == m_graphHash) return;

  // Both slots are read before anything changes: a damaged slot (it comes
  // from another participant) leaves the graph as it was.
  SeriesMap series;
  TrackingGraph graph;
  bool haveGraph = false;
  try {
    state->GetSection(25, series);
    // Section 25 takes precedence: section 34 is read just when the series map is empty. If
    // neither gives a graph, the code below still clears the current one.
    if (series.empty()) haveGraph = state->GetSection(34, graph);
  } catch (const std::exception& error) {
    Print(LOG_ERROR, "The session's lineage graph cannot be read (%s); the graph is left as it was",
          error.what());
    return;
  }

  // The lookup maps and handle groups were built for the old points, so they are cleared together
  // with the graph, before new content goes in.
  m_trackingGraph.points.clear();
  m_trackingGraph.links.clear();
  m_trackingGraph.tracks.clear();
  ClearLookupMaps();
  ClearHandleGroups();
  if (!series.empty()) {
    // The frame tells AddOnionSeries how to read the series positions: centre origin, physical
    // units.
    ProjectIO::CoordinateFrame frame;
    frame.SetOrigin(ProjectIO::CoordinateFrame::Center);
    frame.SetUnits(ProjectIO::CoordinateFrame::PhysicalUnits);
    for (const auto& [key, one] : series)
      AddOnionSeries(one.m_framePositions, frame,
                     glm::ivec3(one.m_color[0], one.m_color[1], one.m_color[2]), false);
  } else if (haveGraph) {
    m_trackingGraph = std::move(graph);
  }
  // The received hash is stored, not one computed from the rebuilt graph, so the comparison above
  // skips this state next time. A failed read returns before this line, so the same hash is tried
  // again with the next new state.
  m_graphHash = hash;
  // The maps were emptied above and moving a graph in does not fill them; colours, parents and
  // track numbers are looked up through them when drawing.
  RebuildLookupMaps();
}

// ---------------------------------------------------------------- drawing

glm::ivec3 LineageTrackingManager::TrackColorOfPoint(int64_t id) const {
  const auto track = m_pointTrackMap.find(id);
  // A point missing from the track map falls back to track 0; if that track has no record either,
  // the colour is black.
  const auto it = m_trackingGraph.tracks.find(track == m_pointTrackMap.end() ? 0 : track->second);
  return it == m_trackingGraph.tracks.end() ? glm::ivec3(0) : ColorOf(it->second);
}

// Walks from the point towards its parents, breadth first, drawing one line per link. For a chain
// 1 to 2 to 3 and id 3, ancestry false draws only 2-3, while ancestry true also queues 2 and goes
// on to draw 1-2.
void LineageTrackingManager::DrawParentLinks(GeometryRenderer* renderer, int64_t id,
                                             bool ancestry) {
  const float size = 0.0006f * m_radiusMultiplier;
  std::deque<int64_t> queue{id};
  // Imported links may form a cycle: every ancestor is walked once.
  std::unordered_set<int64_t> queued{id};
  while (!queue.empty()) {
    const int64_t g = queue.front();
    queue.pop_front();
    const auto entry = m_adjacencyList.find(g);
    if (entry == m_adjacencyList.end()) continue;
    for (int64_t p : entry->second.first) {
      renderer->AddVertex(GetPositionFromID(p), size, WithAlpha(TrackColorOfPoint(p), 100));
      renderer->AddVertex(GetPositionFromID(g), size, WithAlpha(TrackColorOfPoint(g), 100));
      renderer->AddLineStrip();
      // The line is drawn before this test, so a link to an ancestor that was already queued still
      // shows; only the repeated walk is left out.
      if (ancestry && queued.insert(p).second) queue.push_back(p);
    }
  }
}

void LineageTrackingManager::Update(BaseProject* project, GeometryRenderer* renderer,
                                    LabelTextureFactory* labels) {
  m_radiusMultiplier = ConfigManager::GetFloatVariable("radiusMultiplier");
  VoxelProject* voxels = BaseProject::ToVoxelProject(project);
  if (!voxels) return;
  // Received before drawing, so a graph replaced by the session is the one drawn in this same
  // call.
  ReceiveWorldState();
  m_objectScene->Update();
  const int32_t frame = voxels->GetCurrentFrameId();
  // Without a transformation the number labels sit 0.015 along z from their points; with one, the
  // offset follows the matrix's third column, so a column of (0, 2, 0) gives (0, 0.03, 0).
  glm::vec3 labelOffset(0.0f, 0.0f, 0.015f);
  if (ITransformation* transformation = project->GetTransformation())
    labelOffset = glm::vec3(transformation->GetCorrectedITransform()[2]) * 0.015f;
  DrawFrame(renderer, labels, frame, labelOffset);
}

void LineageTrackingManager::DrawFrame(GeometryRenderer* renderer, LabelTextureFactory* labels,
                                       int32_t frame, const glm::vec3& labelOffset) {
  // This runs before the visibility test below, so the handles follow frame changes and edits even
  // while points are hidden or there is no renderer.
  if (frame != m_handlesFrame || m_areHandlesDirty) {
    RebuildHandles(frame);
    m_handlesFrame = frame;
    m_areHandlesDirty = false;
  }
  if (!m_showPoints || !renderer) return;
  const float r = m_radiusMultiplier;

  for (const TrackingLink& link : m_highlightedLinks) {
    // A link with a negative id at either end is skipped, so no position is looked up for it.
    if (link.parentId < 0 || link.childId < 0) continue;
    renderer->AddVertex(GetPositionFromID(link.parentId), 0.00069f * r, kHighlight);
    renderer->AddVertex(GetPositionFromID(link.childId), 0.00069f * r, kHighlight);
    renderer->AddLineStrip();
  }
  const bool trails = ConfigManager::GetBoolVariable("showOnionTrails");
  const bool numbers = ConfigManager::GetBoolVariable("showOnionSeriesNumbers");
  for (int64_t id : m_handlePointIds) {
    const auto point = m_trackingGraph.points.find(id);
    if (point == m_trackingGraph.points.end()) continue;
    const bool current = point->second.timepoint == frame;
    // With trails off, only points of the current frame get lines, one generation back. With
    // trails on, every listed point draws its whole ancestry.
    if (current || trails) DrawParentLinks(renderer, id, trails);
    const glm::vec3& position = point->second.position;
    // The highlight is an extra, larger vertex at the same position: 0.00345 against the point's
    // own 0.003, both scaled by the radius multiplier.
    if (id == m_highlightedPoints[0] || id == m_highlightedPoints[1])
      renderer->AddVertex(position, 0.00345f * r, kHighlight);
    // Points of other frames are darkened by integer division while alpha stays 255: red (240, 0,
    // 15) becomes (48, 0, 3).
    renderer->AddVertex(position, GetTrackingPointRadius() * r,
                        WithAlpha(TrackColorOfPoint(id) / (current ? 1 : 5), 255));
    renderer->AddPoints();
    const auto track = m_pointTrackMap.find(id);
    // The point itself is already drawn here; only its number is left out when it has no track.
    if (!numbers || track == m_pointTrackMap.end() || !labels) continue;
    const int32_t key = static_cast<int32_t>(track->second);
    // A reference into the cache: the first use of a track number creates an empty entry, and the
    // texture assigned below fills it, so later points and frames reuse it instead of rendering
    // the text again.
    SB::TexturePtr& texture = m_trackLabelTextures[key];
    if (!texture) {
      char text[32];
      std::snprintf(text, sizeof text, "%lld", static_cast<long long>(track->second));
      texture = labels->GetLabelTexture(text, glm::vec4(255.0f), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f),
                                        TextEngine::GetInstance().GetFontStyleIndex("Large"),
                                        glm::ivec2(50, 35), true);
    }
    renderer->AddVertex(position + labelOffset, 0.00025f, glm::ivec4(255));
    renderer->SetBillboardTexture(texture, glm::ivec2(50, 35), glm::ivec2(25, 17));
    renderer->AddTexturedBillboards();
  }
}
