// The ray caster's per-frame step and its display: analysis of fresh
// samples, the automatic store, the export, follower mode, the cast on
// launch, and the live box, the rays and the stored sites.

#include <chrono>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/matrix.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/VRSelector.h"
#include "Foundation/RayCaster/RayCaster.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "GeometryRenderer/UserGeometrySync.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/NarrationPlayer.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBVR/IVR.h"
#include "StateSync/WorldState.h"

namespace {

// Drives the ray caster once per frame and draws what it holds. Update analyses fresh samples,
// optionally stores them as a site, runs a requested export, lets a follower mirror the shared
// box, performs the launch cast, and finally draws the stored boxes and labels. A follower does
// not decide for itself when to store: Follow reads the shared transform and saved flag, and
// RunFollowerCast samples the box within the same frame. The steps communicate through
// m_hasRayData, m_analysisPending and m_measurementPending, so their order matters.
const glm::ivec4 kGrey(127, 127, 127, 127);

bool IsIdentity(const glm::mat4& m) { return m == glm::mat4(1.0f); }

// A shared box the caster can measure: finite and spanning a volume.
bool UsableShared(const glm::mat4& m) {
  // One NaN or infinity in any of the sixteen elements would spread through every transformed ray,
  // so all are tested before the determinant.
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      if (!std::isfinite(m[c][r])) return false;
  // The determinant of the upper 3x3 part scales with the box's volume. Half-sizes of 0.01 give
  // about 1e-6 and pass; a flat box gives 0 and is refused, as is one so large that the product
  // overflows.
  const float det = glm::determinant(glm::mat3(m));
  return std::isfinite(det) && std::fabs(det) > 1e-30f;
}

}  // namespace

int RayCaster::ClientState() const {
  const MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
  return client ? client->GetState() : 0;
}

int RayCaster::NarrationState() const {
  const NarrationPlayer* player = m_core ? m_core->GetNarrationPlayer() : nullptr;
  return player ? player->GetState() : 0;
}

// Recording does not count as following: a recording client measures and stores by itself, and
// Update announces its saves.
bool RayCaster::IsFollower() const {
  return ClientState() == MultiplayerClient::Connected ||
         NarrationState() == NarrationPlayer::Playing;
}

void RayCaster::Update(float /*dt*/) {
  VoxelProject* project = m_core ? m_core->GetCurrentProject() : nullptr;
  // 1. Ray data.
  if (m_hasRayData) {
    // Samples without a project cannot be placed, and during an export the live box and rays drawn
    // by this step stay out of the picture.
    if (project == nullptr || m_exportRequested->load()) {
      ClearRayData();
    } else {
      DrawBox(m_transform, nullptr);
      if (m_analysisPending) {
        AnalyseRays();
        if (m_skipPreview && !IsFollower()) {
          // Sent before the result is stored; a follower waits for the saved flag before it stores
          // the same site.
          if (ClientState() == MultiplayerClient::Recording) {
            if (MultiplayerClient* client = m_core->GetMultiplayerClient())
              client->UpdateIsRayCasterSaved(true);
          }
          // Copied before StoreResult, which clears the ray data, so that the label is anchored to
          // the very box that was measured.
          const glm::mat4 T = m_transform;
          StoreResult();
          AddSite(T);
          // StoreResult has already done this if it stored something, but it returns early when no
          // measurement was pending; the samples must go in that case too.
          ClearRayData();
          SetBothRefreshFlags();
        }
      }
      // Tested again because the automatic store above may just have cleared the samples.
      if (m_showRays && m_hasRayData) DrawRays();
    }
  }
  // 2. Export.
  if (m_exportRequested->load()) ExportResults();
  // 3. Follower mode.
  if (IsFollower()) Follow(project);
  // 4. Cast on launch, once.
  if (!m_launchHandled && project != nullptr) {
    if (!IsFollower() && ConfigManager::GetBoolVariable("rayCastOnLaunch")) {
      m_transform = LaunchBox(*project);
      // Must be set before a result can be stored: StoreResult ignores samples that no pending
      // measurement asked for.
      m_measurementPending = true;
      project->CastRays();
      SetBothRefreshFlags();
    }
    // Set even when the option is off or this is a follower, so the launch cast is considered only
    // once, on the first frame with a project.
    m_launchHandled = true;
  }
  if (project == nullptr) return;
  // 5. Stored boxes.
  GeometryRenderer* front = project->GetGrFront().get();
  if (front != nullptr) {
    // Stored boxes are drawn through the project's own renderer in project space, so the placement
    // is not multiplied in here, unlike in DrawBox.
    for (const auto& [id, result] : m_results) {
      UserGeometrySync record(m_core);
      DrawBoxOutline(front, &record, result.boxTransform, 0.003f);
    }
  }
  // 6.
  DrawSites(front);
}

// Mirrors the shared box. Identity means a reset, an unusable box is ignored, and any other box is
// cast if it is new or its last cast went unanswered. The result becomes a site only when the
// shared saved flag is up.
void RayCaster::Follow(VoxelProject* project) {
  const StateSync::WorldState* shared = m_core ? m_core->GetWorldState() : nullptr;
  if (shared == nullptr) return;
  const glm::mat4 S =
      shared->GetRecordValue<glm::mat4>(StateSync::RecordOffset::RayCasterTransform);
  const bool saved = shared->GetRecordValue<bool>(StateSync::RecordOffset::IsRayCasterSaved);
  if (IsIdentity(S)) {
    m_results.clear();
    RemoveSites();
    m_nextSiteId = 0;
    ClearRayData();
    SetBothRefreshFlags();
    m_followerRetry = false;
  } else if (!UsableShared(S)) {
    // Another participant's box must not make this engine measure garbage.
    if (!m_hasRefusedShared || S != m_refusedShared) {
      // The refused box is remembered, so it is reported once and not on every frame it remains
      // shared.
      Print(LOG_WARNING,
            "Ray caster: the shared box is not finite or spans no volume; it is ignored.");
      m_refusedShared = S;
      m_hasRefusedShared = true;
    }
    return;
  } else {
    // Samples that arrived after a cast reached its bound are measured as
    // they are; no new cast is needed.
    if (m_hasRayData) m_followerRetry = false;
    const bool differs = S != m_transform;
    // Results are ordered by id, so the last entry is the newest site. Its box usually stays
    // shared after the save, and without this test it could be cast again.
    const bool isLastSite = !m_results.empty() && S == m_results.rbegin()->second.boxTransform;
    if ((differs || m_followerRetry) && !isLastSite && !m_hasPendingTransform) {
      const bool retry = m_followerRetry;
      m_transform = S;
      if (m_core->GetAttachedProject() == nullptr && project != nullptr) {
        m_measurementPending = true;
        // RunFollowerCast warns only when this flag is false. Box A fails and warns; its retry on
        // the next frame is silent; a new box B resets the flag, so its first failure is reported
        // again.
        m_followerRetry = retry && S == m_lastFollowerBox;
        m_lastFollowerBox = S;
        const bool served = RunFollowerCast(project);
        m_followerRetry = !served;
        // Analysed at once and not in the next frame's first step, so the saved check below can
        // store the site in this same frame.
        if (served) AnalyseRays();
        SetBothRefreshFlags();
      }
    }
  }
  // StoreResult clears m_measurementPending, so a saved flag that stays up over many frames still
  // yields one site per cast.
  if (saved && m_measurementPending && m_hasRayData && !m_analysisPending) {
    StoreResult();
    AddSite(S);
    ClearRayData();
    SetBothRefreshFlags();
  }
}

// Draws the octree in a loop until the driver has answered the request, blocking the frame
// meanwhile. Returns true only when samples arrived; on false, Follow tries the box again on the
// next frame.
bool RayCaster::RunFollowerCast(VoxelProject* project) {
  OctreeDriver* driver = project->GetOctree();
  m_lastFollowerDraws = 0;
  if (driver == nullptr) return false;
  // Only samples of this cast count as its answer.
  m_hasRayData = false;
  m_analysisPending = false;
  driver->SetCreateHistogram(true, 0, false);
  driver->SetGetIntenVsDis(true);
  // A coarse level of detail while the frame stalls; a temporary value that
  // no save writes, so a peer's box never changes the user's settings.
  ConfigManager::SetIntVariableOverride("maxLevel", 1);
  VRSelector* selector = m_core->GetVRSelector();
  const std::shared_ptr<SB::VR::IVR> vr = selector ? selector->GetVR() : nullptr;
  const unsigned depth = vr ? vr->GetDepthTexture(0) : 0u;
  const bool multisampled = vr ? vr->UsesMultisampling() : false;
  const auto start = std::chrono::steady_clock::now();
  while (driver->GetGetIntenVsDis()) {
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Two bounds, because draws may be slow or fast: whichever of the draw count and the elapsed
    // time is reached first ends the wait.
    if (m_lastFollowerDraws >= kFollowerWaitDraws || waited >= kFollowerWaitSeconds) break;
    driver->Update();
    driver->Draw(depth, multisampled, m_core->GetCamera());
    ++m_lastFollowerDraws;
  }
  // Reached both when the request was served and when a bound was hit. A return from inside the
  // loop would leave the coarse level in force.
  ConfigManager::ClearIntVariableOverride("maxLevel");
  // The driver may drop the request without delivering anything, so both the finished request and
  // the arrived samples are required.
  const bool served = !driver->GetGetIntenVsDis() && m_hasRayData;
  if (!served && m_hasPendingTransform) {
    // A grid the driver widened and never sampled: back to the shared box.
    m_transform = m_pendingTransform;
    SetPendingTransform(false, glm::mat4(1.0f));
  }
  if (!served && !m_followerRetry) {
    // Once per box: a retry that fails again says nothing new.
    const std::string why = driver->GetGetIntenVsDis() ? std::string("no draw served it")
                                                       : driver->GetLastStatisticsError();
    Print(LOG_WARNING,
          "Ray caster: the octree driver did not sample the shared box within %d draws (%s); it "
          "is tried again on the next frame.",
          m_lastFollowerDraws, why.c_str());
  }
  return served;
}

glm::mat4 RayCaster::LaunchBox(const VoxelProject& project) {
  const ITransformation* t = project.GetTransformation();
  if (t == nullptr) return glm::mat4(0.0f);
  const glm::mat4 Ti = t->GetCorrectedITransform();
  const auto [lo, hi] = t->GetBoundingBox();
  const float s = t->GetScale();
  const glm::vec3 cs = t->GetCorrectionScale();
  const glm::mat4 Rp = t->GetRotation();
  const glm::vec3 c((lo.x + hi.x) / 2.0f, (lo.y + hi.y) / 2.0f, (hi.z - lo.z) / 2.0f);
  // The smaller of the x and y half-extents is used for both sides, giving a square footprint that
  // fits. At scale 1, an extent of 4 by 2 by 6 gives h = 1 and hz = 3.
  const float h = std::min(0.5f * s * cs.x * (hi.x - lo.x), 0.5f * s * cs.y * (hi.y - lo.y));
  const float hz = 0.5f * s * cs.z * (hi.z - lo.z);
  glm::mat4 R(1.0f);
  R[0] = glm::vec4(1, 0, 0, 0);
  R[1] = glm::vec4(0, 0, 1, 0);
  R[2] = glm::vec4(0, -1, 0, 0);
  glm::mat4 M = R * Ti * Rp;
  // Replaces whatever translation the product held; only its rotation and scale are kept.
  M[3] = glm::vec4(c, 1.0f);
  // Read from right to left: the shift moves the box's y range from -1..1 to -2..0, which puts its
  // top face at the origin, and then the scale stretches it to a depth of 2 * hz below c.
  return M * glm::scale(glm::mat4(1.0f), glm::vec3(h, hz, h)) *
         glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, -1.0f, 0.0f));
}

void RayCaster::DrawBox(const glm::mat4& box, UserGeometrySync* record) {
  VoxelProject* project = m_core ? m_core->GetCurrentProject() : nullptr;
  GeometryRenderer* g = m_core ? m_core->GetGeometryRenderer() : nullptr;
  ITransformation* placement = project ? project->GetTransformation() : nullptr;
  if (g == nullptr || placement == nullptr) return;
  UserGeometrySync temporary(m_core);
  // A caller without a record gets a temporary one, so the drawing code below needs no null tests.
  UserGeometrySync* Q = record != nullptr ? record : &temporary;
  const glm::mat4 M = placement->GetCorrectedTransform() * box;
  // 1.
  DrawBoxOutline(g, Q, M, 0.003f);
  // 2. The four cones on the top corners, pointing up the box.
  const glm::vec3 up = glm::normalize(glm::vec3(M[1]));
  const glm::vec3 tops[4] = {{1, 1, 1}, {-1, 1, 1}, {1, 1, -1}, {-1, 1, -1}};
  for (const glm::vec3& corner : tops) {
    const glm::vec3 at(M * glm::vec4(corner, 1.0f));
    g->AddVertex(at, 0.0006f, kGrey);
    // The up direction is normalised, so the cones keep their length of 0.05 however tall the box
    // is.
    g->AddVertex(at + 0.05f * up, 0.006f, kGrey);
    Q->AddCylinderStrip();
    g->AddGlowCylinderStrip();
  }
  // 3. The corners of the two threshold planes.
  const float m = 1.0f - 2.0f * m_distanceThresholds.x;
  // A threshold is a fraction of the depth from the top face: 0 maps to y = 1, 0.25 to y = 0.5 and
  // 1 to the bottom at y = -1.
  const float l = 1.0f - 2.0f * m_distanceThresholds.y;
  const glm::vec3 corners[8] = {{-1, m, 1}, {-1, m, -1}, {1, m, -1}, {1, m, 1},
                                {-1, l, 1}, {-1, l, -1}, {1, l, -1}, {1, l, 1}};
  for (const glm::vec3& corner : corners)
    g->AddVertex(glm::vec3(M * glm::vec4(corner, 1.0f)), 0.006f, kGrey);
  Q->AddSpheres();
  g->AddSpheres();
}

void RayCaster::DrawBoxOutline(GeometryRenderer* g, UserGeometrySync* Q, const glm::mat4& M,
                               float w) {
  if (g == nullptr) return;
  const auto vertex = [&](float x, float y, float z) {
    // Each corner is coloured by the signs of its coordinates, so (1, -1, 1) is magenta and the
    // box's orientation can be read from its colours.
    const glm::ivec4 colour(x > 0 ? 255 : 0, y > 0 ? 255 : 0, z > 0 ? 255 : 0, 255);
    g->AddVertex(glm::vec3(M * glm::vec4(x, y, z, 1.0f)), w, colour);
  };
  const auto close = [&] {
    // Vertices are given to g alone, and Q is told of the shape before g closes it; DrawBox keeps
    // the same order.
    if (Q != nullptr) Q->AddLineStrip();
    g->AddLineStrip();
  };
  for (float z : {-1.0f, 1.0f}) {
    vertex(-1, -1, z);
    vertex(1, -1, z);
    vertex(1, 1, z);
    vertex(-1, 1, z);
    vertex(-1, -1, z);
    close();
  }
  const float edges[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  for (const auto& e : edges) {
    vertex(e[0], e[1], -1);
    vertex(e[0], e[1], 1);
    close();
  }
}

void RayCaster::DrawRays() {
  VoxelProject* project = m_core ? m_core->GetCurrentProject() : nullptr;
  GeometryRenderer* g = project ? project->GetGrFront().get() : nullptr;
  if (g == nullptr) return;
  const glm::vec4 A(255, 255, 127, 255);
  const glm::vec4 B(63, 0, 0, 255);
  // The shorter length bounds the loop, as each result needs its grid point.
  const size_t count = std::min(m_rayResults.size(), m_rayGrid.size());
  for (size_t i = 0; i < count; ++i) {
    const RayResult& r = m_rayResults[i];
    const float t = r.normalizedThickness;
    // Written as a negation so that NaN is skipped along with negative values.
    if (!(t >= 0.0f)) continue;
    // Blends from dark red at 0 to pale yellow at 1; a thickness of 0.5 gives (159, 127, 63).
    const glm::ivec4 colour(B + (A - B) * t);
    const glm::vec3 start(m_transform * glm::vec4(m_rayGrid[i].x, r.top, m_rayGrid[i].y, 1.0f));
    // The start goes through the box transform, but r.bottom is used as a length along
    // m_meanNormal and is added after it.
    const glm::vec3 end = start + r.bottom * m_meanNormal;
    g->AddVertex(start, 0.005f, colour);
    g->AddVertex(end, 0.005f, colour);
    g->AddLineStrip();
  }
}
