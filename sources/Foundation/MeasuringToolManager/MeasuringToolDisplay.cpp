// The per-frame step of the measuring-tool manager: the measurements other
// participants shared, the reload when a session or a narration playback
// ends, the scale bar, and every measurement drawn with its points, ruler
// lines and label, in project space (the project's renderer draws with the
// project's corrected transform).
#include <charconv>
#include <exception>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/MeasuringToolManager/MeasuringToolManager.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/NarrationPlayer.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "StateSync/WorldState.h"
#include "labels/LabelTextureFactory.h"
#include "palette/Palette.h"

namespace {

// GetLabelTexture and the leader lines share these colours; the measurements themselves take
// theirs from GetiVec4Color by list index, so deleting one shifts the colours of those behind it.
const glm::ivec4 kWhite(255, 255, 255, 255);
const glm::ivec4 kHighlight(255, 60, 0, 255);
const glm::ivec4 kLeader(25, 25, 25, 255);
// Each label size is passed twice, once when the texture is made and again when the billboard is
// set. The billboard calls also take half the size, rounded down: 49 by 15 gives (24, 7) and 75 by
// 15 gives (37, 7). Changing a size here means changing that pair in Update too.
const glm::ivec2 kAngleLabelSize(49, 15);
const glm::ivec2 kLengthLabelSize(75, 15);

// Two decimals whatever the process locale says.
std::string TwoDecimals(float value) {
  // A float has at most 39 digits before the point, so with a sign, the point and two decimals the
  // text needs 43 characters and fits.
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  if (result.ec != std::errc()) return "inf";
  return std::string(buffer, result.ptr);
}

}  // namespace

// The two escaped bytes are the degree sign in UTF-8, so an angle of 90 reads "90.00" followed by
// that sign.
std::string MeasuringToolManager::AngleLabelText(float angle) {
  return TwoDecimals(angle) + "\xC2\xB0";
}

// An empty unit means the numbers are plain voxel counts: 12.5 with no unit reads "12.50 voxels".
std::string MeasuringToolManager::LengthLabelText(float length, const std::string& unit) {
  return TwoDecimals(length) + " " + (unit.empty() ? std::string("voxels") : unit);
}

// Replaces both lists with the ones in the shared world state. Update calls it only after checking
// that the state exists and is new, because the pointer is used here without a test.
void MeasuringToolManager::ApplySharedState() {
  StateSync::WorldState* state = m_core->GetWorldState();
  // Both sections are read into locals first. If the second read throws, neither list has changed,
  // so angles and lengths never come from two different states.
  std::vector<AngleAnchor> angles;
  std::vector<LengthMeasurement> lengths;
  try {
    state->GetSection(14, angles);
    state->GetSection(15, lengths);
  } catch (const std::exception& error) {
    Print(LOG_ERROR, "The shared measurements cannot be read (%s); the local ones are kept",
          error.what());
    return;
  }
  m_angleMeasurements = std::move(angles);
  // The label handles are matched to measurements by index, so handles made for the old list would
  // attach themselves to unrelated new measurements.
  ClearAngleLabels();
  m_lengthMeasurements = std::move(lengths);
  ClearLengthLabels();
  // The highlight records point into the lists that were just replaced.
  ForgetHighlights();
}

// Runs once per frame, and the order matters: shared or reloaded data goes in first, then drawing
// uses it. The early returns split the work, so the shared state and the reload are handled even
// with no renderer or project, and the scale bar is drawn even when measurements are hidden.
void MeasuringToolManager::Update(GeometryRenderer* renderer, BaseProject* project,
                                  LabelTextureFactory* labelFactory) {
  if (!m_core) return;
  // 1.
  StateSync::WorldState* state = m_core->GetWorldState();
  if (m_acceptSharedState && state && state->GetIsNewState()) ApplySharedState();
  // 2.
  MultiplayerClient* client = m_core->GetMultiplayerClient();
  NarrationPlayer* player = m_core->GetNarrationPlayer();
  // A null client counts as not connected and a null player as not narrating, so losing either
  // object also ends its session below.
  const bool connected = client && client->GetState() == MultiplayerClient::Connected;
  const int playback = player ? player->GetState() : 0;
  // A paused narration still counts as running; otherwise each pause would trigger the reload and
  // replace what the narration shows.
  const bool narrating =
      playback == NarrationPlayer::Playing || playback == NarrationPlayer::Paused;
  // The reload happens on the change from on to off only, by comparing with last frame's flags. It
  // brings back the stored measurements in place of those the session or narration left in the
  // lists.
  if ((m_wasConnected && !connected) || (m_wasNarrating && !narrating)) LoadFromDB(m_db);
  // The flags are updated before the return below, so an end that falls in a frame without a
  // renderer is handled once and not repeated.
  m_wasConnected = connected;
  m_wasNarrating = narrating;
  if (!renderer || !project) return;
  // 3.
  BaseProject* current = m_core->GetCurrentProject();
  // The scale bar belongs to the current project only, and is left out while connected to a
  // session.
  if (ConfigManager::GetBoolVariable("scaleBar") && project == current && !connected)
    DrawScaleBar(renderer, project);
  // 4.
  if (!m_measurementsVisible) return;
  // 5.
  if (m_hasHighlight) {
    for (const AnchorHighlight& h : m_highlights) {
      // The zero vector means that the record gave no point. It stays zero for an empty record or
      // an unknown point index, and the test further down then skips the drawing.
      glm::vec3 point(0.0f);
      if (h.kind == 1 && h.target) {
        point = static_cast<const Anchor*>(h.target)->position;
      } else if (h.kind == 2 && h.target) {
        const auto* angle = static_cast<const AngleAnchor*>(h.target);
        // The indices are those HighlightNearestAnchor hands out: 1 for the vertex, 2 for ref1 and
        // 3 for ref2.
        if (h.pointIndex == 1) point = angle->position;
        if (h.pointIndex == 2) point = angle->ref1;
        if (h.pointIndex == 3) point = angle->ref2;
      }
      if (point == glm::vec3(0.0f)) continue;
      renderer->AddVertex(point, 0.006f, kHighlight);
      renderer->AddPoints();
    }
  }
  // 6.
  ITransformation* transformation = project->GetTransformation();
  if (!transformation) return;
  // The fourth component is 0, so the matrix turns and scales the offset but does not translate
  // it. It is the same 0.012 step that CreateLabel applies in world space, here expressed in
  // project space.
  const glm::vec3 offset(transformation->GetCorrectedITransform() * glm::vec4(0, 0, -0.012f, 0));
  const float step = 2.0f * glm::length(offset);
  const glm::mat4 C = transformation->GetCorrectedTransform();
  // Compared with the transform of the last pass that reached the end of this function. Passes
  // that return early do not store theirs, so a move made while measurements were hidden is still
  // noticed on the next full pass.
  const bool moved = C != m_lastProjectTransform;
  UserGeometrySync* sync = m_core->GetUserGeometrySync();
  TextEngine& engine = TextEngine::GetInstance();
  const int style = engine.GetFontStyleIndex("ScaleBar");
  auto label = [&](const std::string& text, const glm::ivec2& size) {
    // Without a factory the texture is null and the rest of the drawing goes on.
    return labelFactory ? labelFactory->GetLabelTexture(text, glm::vec4(kWhite),
                                                        glm::vec4(0, 0, 0, 1), style, size, false)
                        : SB::TexturePtr();
  };
  // Places a label handle, draws its leader line and the label's vertex.
  auto place = [&](InteractivePointDualTransformation* handle, const glm::vec3& from) {
    // m_secondPosition is in project space while the handle's own transform is in world space, so
    // the handle has to be carried along whenever the project moves.
    if (moved)
      handle->SetTransform(glm::vec3(C * glm::vec4(handle->m_secondPosition, 1.0f)),
                           glm::mat4(1.0f));
    DrawStripedLine(renderer, sync, from, handle->m_secondPosition, step, 0.001f, kLeader);
    renderer->AddVertex(handle->m_secondPosition, 0.0012f, kWhite);
  };
  // 7.
  for (size_t k = 0; k < m_angleMeasurements.size(); ++k) {
    const AngleAnchor& angle = m_angleMeasurements[k];
    const glm::ivec4 colour = GetiVec4Color(int(k));
    // The three points are flushed as points before the lines and the label add their own vertices
    // to the same renderer.
    renderer->AddVertex(angle.position, 0.004f, colour);
    renderer->AddVertex(angle.ref1, 0.004f, colour);
    renderer->AddVertex(angle.ref2, 0.004f, colour);
    renderer->AddPoints();
    DrawStripedLine(renderer, sync, angle.ref1, angle.position, step, 0.001f, colour);
    DrawStripedLine(renderer, sync, angle.ref2, angle.position, step, 0.001f, colour);
    SB::TexturePtr texture = label(AngleLabelText(angle.angleDegrees), kAngleLabelSize);
    // There can be fewer handles than measurements, since CreateLabel makes none during a session.
    // Such a measurement gets its label at the fixed offset from the vertex, with no leader line.
    if (k < m_angleLabels.size())
      place(m_angleLabels[k].get(), angle.position);
    else
      renderer->AddVertex(angle.position + offset, 0.0012f, kWhite);
    renderer->SetBillboardTexture(texture, kAngleLabelSize, glm::ivec2(24, 7));
    renderer->AddTexturedBillboards();
  }
  // 8.
  VoxelProject* volume = BaseProject::ToVoxelProject(project);
  // Only a voxel project has a unit; for any other the empty string makes the label say "voxels".
  const std::string unit = volume ? volume->GetProjectUnit() : std::string();
  for (size_t j = 0; j < m_lengthMeasurements.size(); ++j) {
    const LengthMeasurement& measurement = m_lengthMeasurements[j];
    // A measurement without anchors (an import can store one) has nothing
    // to draw.
    if (measurement.empty()) continue;
    const glm::ivec4 colour = GetiVec4Color(int(j));
    for (const Anchor& anchor : measurement) renderer->AddVertex(anchor.position, 0.004f, colour);
    renderer->AddPoints();
    // Starts at the second anchor because each line joins an anchor to the one before it; a single
    // anchor draws its point and label but no line.
    for (size_t i = 1; i < measurement.size(); ++i)
      DrawStripedLine(renderer, sync, measurement[i - 1].position, measurement[i].position, step,
                      0.001f, colour);
    SB::TexturePtr texture =
        label(LengthLabelText(measurement.back().distanceSum, unit), kLengthLabelSize);
    if (j < m_lengthLabels.size())
      place(m_lengthLabels[j].get(), measurement.back().position);
    else
      renderer->AddVertex(measurement.back().position + offset, 0.0012f, kWhite);
    renderer->SetBillboardTexture(texture, kLengthLabelSize, glm::ivec2(37, 7));
    renderer->AddTexturedBillboards();
  }
  // 9.
  if (project == current && moved && m_lastProjectTransform != glm::mat4(1.0f))
    m_scaleBar->SetTransform(C * GetScaleBarMatrix());
  // 10.
  m_lastProjectTransform = C;
}
