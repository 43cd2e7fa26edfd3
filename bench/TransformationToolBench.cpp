// The transformation tool in a running engine (needs a display; without one
// the program runs itself again under xvfb-run):
//
// 1. A two-hand grab of a volume project holding 200 surface meshes (noisy
//    spheres scattered through it): both hands' TransformationTool::Update,
//    the gesture, the writing of the project's matrix and the gizmos, while
//    the hands move apart, together and round each other with tremor.
//    Target: under 0.5 ms per frame. CPU time of the calling thread, the
//    median of five runs of 2,000 frames.
// 2. The pick of a mesh under the pointer against one noisy sphere of
//    1,000,000 triangles, as the tool makes it (a 5 cm sphere test, then
//    the odd-crossings test along +X), against a vectorised numpy ray-
//    triangle test (Moeller-Trumbore over every triangle) of the same
//    points in the same run. Target: at least 10 times faster. The crossing
//    counts of both are compared.

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "Application/ExecutionDriver.h"
#include "BenchControllers.h"
#include "BenchNoiseProject.h"
#include "BenchSupport.h"
#include "BenchToolchain.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/VRSelector.h"
#include "Foundation/MeshSet/MeshSet.h"
#include "Foundation/MeshSet/SurfaceMesh.h"
#include "Foundation/Voxels/Raster.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectGeometry.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBScene/SBCollisionMesh.h"
#include "SBFramework/SBVR/NullVR/NullVR.h"
#include "TaskManager/TaskManager.h"
#include "Toolchain/Components/TransformationTool/TransformationTool.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"

namespace fs = std::filesystem;

namespace {

constexpr int kMeshes = 200;
constexpr int kFrames = 2000;
// The numpy peer gets the first kPeerPicks of the kOurPicks points, so kPeerPicks must not exceed
// kOurPicks.
constexpr int kOurPicks = 2000;
constexpr int kPeerPicks = 12;

// The tool name must stay the one main gives to SetBenchToolSlots, and the TransformationTool
// component must stay in the list, because main looks it up with FindComponent and calls it
// directly.
std::string ToolsDocument() {
  return "<tools><tool name=\"Bench\" order=\"1\">"
         "<component class=\"DefaultToolScene\" inputmode=\"always\"><handlePrimary>"
         "<parameter name=\"oculusModelLeft\" value=\"models/Controllers/oculus_left.bdae\" "
         "type=\"string\"/>"
         "<parameter name=\"oculusModelRight\" value=\"models/Controllers/oculus_right.bdae\" "
         "type=\"string\"/></handlePrimary></component>"
         "<component class=\"DefaultToolDevices\" inputmode=\"always\"/>"
         "<component class=\"TransformationTool\" inputmode=\"queue\" priority=\"6\"/>"
         "<component class=\"RadialMenuComponent\" inputmode=\"queue\" priority=\"5\"/>"
         "</tool></tools>";
}

// A unit sphere of rings x 2 rings triangles-pairs, its radius roughened
// by a few percent of noise and a bumpy texture.
void NoisySphere(int rings, std::mt19937& noise, std::vector<float>& positions,
                 std::vector<int32_t>& indices) {
  // The caller's generator supplies the noise, so the shape depends on what was drawn from it
  // before. Both output vectors are cleared first and can be reused.
  std::normal_distribution<float> rough(0.0f, 0.01f);
  // There are rings + 1 rows of 2 * rings vertices and two triangles per cell, 4 * rings * rings
  // in all: 12 rings give 312 vertices and 576 triangles.
  const int segments = 2 * rings;
  positions.clear();
  indices.clear();
  for (int r = 0; r <= rings; ++r) {
    const float theta = static_cast<float>(M_PI) * r / rings;
    for (int s = 0; s < segments; ++s) {
      const float phi = 2.0f * static_cast<float>(M_PI) * s / segments;
      const float bump = 0.04f * std::sin(7.0f * theta) * std::cos(5.0f * phi);
      // A pole row holds one vertex per segment, all at practically the same place. Random
      // roughness there would give each copy its own radius and open cracks at the poles, and a
      // ray through a crack would spoil the odd-crossings test.
      const float radius = 1.0f + bump + (r == 0 || r == rings ? 0.0f : rough(noise));
      positions.insert(positions.end(),
                       {radius * std::sin(theta) * std::cos(phi),
                        radius * std::sin(theta) * std::sin(phi), radius * std::cos(theta)});
    }
  }
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      // The modulo closes the seam by reusing the row's first vertex. With 24 segments, s = 23 in
      // row 0 gives a = 23, b = 0, c = 47 and d = 24, so no duplicate column is needed.
      const int a = r * segments + s, b = r * segments + (s + 1) % segments;
      const int c = a + segments, d = b + segments;
      indices.insert(indices.end(), {a, c, b, b, c, d});
    }
}

std::shared_ptr<SurfaceMesh> SphereMesh(const std::string& name, std::mt19937& noise) {
  std::vector<float> positions;
  std::vector<int32_t> indices;
  NoisySphere(12, noise, positions, indices);
  std::vector<float> vertices;
  for (size_t i = 0; i < positions.size(); i += 3) {
    vertices.insert(vertices.end(), {positions[i], positions[i + 1], positions[i + 2]});
    // The fourth float of a vertex is a container for four signed bytes. memcpy moves the bit
    // pattern unchanged, where a numeric conversion would alter it. The four floats per vertex
    // must agree with the 4 passed to SetVertexData.
    const int8_t packed[4] = {0, 0, 127, 0};
    float slot;
    std::memcpy(&slot, packed, 4);
    vertices.push_back(slot);
  }
  auto mesh = std::make_shared<SurfaceMesh>(name);
  mesh->SetVertexData(std::move(vertices), 4);
  mesh->SetIndices32(std::move(indices));
  // The box covers the roughened surface: the bump adds at most 0.04 to the unit radius, which
  // leaves 0.06, six standard deviations of the noise, before a vertex would pass 1.1.
  mesh->SetBoundingBox(glm::vec3(-1.1f), glm::vec3(1.1f));
  mesh->UpdateGeometryBuffers(false);
  mesh->SetTemporary(false);
  mesh->SetOpacity(1.0f);
  return mesh;
}

// The peer: numpy's crossing counts of the rays from each point along +X,
// timed per point; prints the median seconds per point, then the counts.
std::string Peer(const fs::path& triangles, const fs::path& points) {
  // The script reaches python on standard input through a here-document. The quoted 'EOF' keeps
  // the shell from expanding anything inside it. The clock runs around each crossing count alone,
  // so interpreter start and file loading are not charged to the peer.
  const std::string command = "/usr/bin/python3 - " + triangles.string() + " " + points.string() +
                              " <<'EOF'\n"
                              R"(import sys, time
import numpy as np
tri = np.fromfile(sys.argv[1], dtype=np.float32).reshape((-1, 3, 3)).astype(np.float64)
pts = np.fromfile(sys.argv[2], dtype=np.float32).reshape((-1, 3)).astype(np.float64)
v0, e1, e2 = tri[:, 0], tri[:, 1] - tri[:, 0], tri[:, 2] - tri[:, 0]
d = np.array([1.0, 0.0, 0.0])
def crossings(o):
    p = np.cross(d, e2)
    det = np.einsum('ij,ij->i', e1, p)
    ok = np.abs(det) > 1e-12
    inv = np.where(ok, 1.0 / np.where(ok, det, 1.0), 0.0)
    t0 = o - v0
    u = np.einsum('ij,ij->i', t0, p) * inv
    q = np.cross(t0, e1)
    v = (q @ d) * inv
    t = np.einsum('ij,ij->i', e2, q) * inv
    return int(np.count_nonzero(ok & (u >= 0) & (v >= 0) & (u + v <= 1) & (t >= 0)))
times, counts = [], []
for o in pts:
    start = time.perf_counter()
    counts.append(crossings(o))
    times.append(time.perf_counter() - start)
print(sorted(times)[len(times) // 2], *counts)
)"
                              "EOF\n";
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  // A failed start gives an empty string. The caller notices this when it cannot read the leading
  // number.
  if (!pipe) return output;
  char buffer[4096];
  while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
  pclose(pipe);
  return output;
}

}  // namespace

int main(int, char** argv) {
  RerunUnderXvfbWithoutDisplay(argv);
  const fs::path home =
      EnterPrivateEngineHome("transformation-tool", VELMORA_BUILD_DIR, VELMORA_RESOURCES_DIR);
  // Exit status: 0 when both targets are met, 2 when a target or a check on the results fails, 1
  // when the setup fails or the peer gives no answer.
  int status = 0;
  {
    ExecutionDriver driver;
    Core* core = StartToolBenchEngine(driver, "TransformationToolBench");
    if (!core) {
      fs::remove_all(home);
      return 1;
    }
    VoxelProject* project = OpenNoiseProject(core, home, "grab", "TransformationToolBench");
    if (!project) {
      fs::remove_all(home);
      return 1;
    }
    // One fixed-seed generator feeds the meshes, the tremor, the large sphere and the pick points,
    // in that order. Changing kMeshes or adding a draw therefore changes all the data that comes
    // after it.
    std::mt19937 noise(17);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    const auto box = project->GetTransformation()->GetBoundingBox();
    for (int m = 0; m < kMeshes; ++m) {
      auto mesh = SphereMesh("sphere" + std::to_string(m), noise);
      const glm::vec3 at =
          box.first +
          (box.second - box.first) * glm::vec3(uniform(noise), uniform(noise), uniform(noise));
      // The scale acts first, about the sphere's own centre, so it does not shift the position.
      // The factor runs from 0.5 to 2.
      mesh->SetTransform(glm::translate(glm::mat4(1.0f), at) *
                         glm::scale(glm::mat4(1.0f), glm::vec3(0.5f + 1.5f * uniform(noise))));
      project->GetMeshSetPtr()->AddMesh(mesh);
    }

    SetBenchToolSlots("Bench");
    ConfigManager::SetBoolVariable("showBoundingBox", false);
    auto right = std::make_shared<BenchController>("right", 1);
    auto left = std::make_shared<BenchController>("left", 0);
    auto toolchain = MakeBenchToolchain(core, ToolsDocument(), 1, right, left);
    if (!toolchain) {
      std::fprintf(stderr, "TransformationToolBench: the bench tool was not built\n");
      fs::remove_all(home);
      return 1;
    }
    const ToolPtr tools[2] = {toolchain->GetCurrentTool(true), toolchain->GetCurrentTool(false)};
    TransformationTool* logic[2] = {tools[0]->FindComponent<TransformationTool>(),
                                    tools[1]->FindComponent<TransformationTool>()};
    GeometryRenderer* renderer = core->GetGeometryRenderer();

    // Both hands inside the project, triggers held: one joint grab.
    const glm::vec3 centre = project->GetTransformation()->TransformPositionToWorldSpace(
        0.5f * (box.first + box.second));
    // The hands start 0.2 apart and 0.07 above the centre. The recorded path begins at this same
    // pose, apart from tremor, so the first frame does not jump away from the grab.
    right->position = centre + glm::vec3(0.1f, 0.0f, 0.07f);
    left->position = centre + glm::vec3(-0.1f, 0.0f, 0.07f);
    // Both states are set before the first press event, so a handler that looks at the other hand
    // during that event already finds its trigger held.
    right->states[4] = left->states[4] = 3;
    toolchain->OnButtonPress(right, left, 4);
    toolchain->OnButtonPress(left, right, 4);
    // Without this check, a grab that failed to start would leave idle updates to be timed, and
    // they would look fast.
    if (logic[0]->GetGrab().m_kind != TransformationTool::GRAB_MAIN ||
        logic[1]->GetGrab().m_kind != TransformationTool::GRAB_MAIN) {
      std::fprintf(stderr, "TransformationToolBench: the two-hand grab did not start\n");
      fs::remove_all(home);
      return 1;
    }
    // The poses are computed ahead of time, which keeps the sines and random draws out of the
    // timed frames and gives each run the same motion.
    std::vector<glm::vec3> rightPath, leftPath;
    std::vector<glm::mat4> turns;
    std::normal_distribution<float> tremor(0.0f, 0.002f);
    for (int f = 0; f < kFrames; ++f) {
      const float t = static_cast<float>(f) * 0.01f;
      // Half the distance between the hands, from 0.05 to 0.15. At the last frame t = 19.99 and
      // apart is about 0.062, so the hands finish clearly closer than the 0.1 they began with.
      const float apart = 0.1f + 0.05f * std::sin(0.9f * t);
      const glm::vec3 across(std::cos(0.4f * t), std::sin(0.4f * t), 0.1f * std::sin(t));
      const glm::vec3 shake(tremor(noise), tremor(noise), tremor(noise));
      // The shake is added to one hand and taken from the other, so their midpoint stays fixed
      // while the distance and direction between them change.
      rightPath.push_back(centre + apart * across + shake + glm::vec3(0, 0, 0.07f));
      leftPath.push_back(centre - apart * across - shake + glm::vec3(0, 0, 0.07f));
      turns.push_back(glm::rotate(glm::mat4(1.0f), 0.3f * std::sin(t), glm::vec3(0, 0, 1)));
    }
    const auto frames = [&] {
      for (int f = 0; f < kFrames; ++f) {
        // Both hands get their new pose before either tool updates. Otherwise the first update
        // would combine one new pose with the other hand's old one.
        right->position = rightPath[static_cast<size_t>(f)];
        left->position = leftPath[static_cast<size_t>(f)];
        right->orientation = left->orientation = turns[static_cast<size_t>(f)];
        logic[0]->Update(1.0f / 90.0f);
        logic[1]->Update(1.0f / 90.0f);
        // Clearing in batches spreads its cost over 64 frames and keeps it inside the timing. For
        // 2000 frames that makes 31 clears here, and the one after the loop takes the last 16
        // frames.
        if (f % 64 == 63) renderer->Clear(false);
      }
      renderer->Clear(false);
    };
    // Read after the grab has begun but before any motion, as the reference for the check that the
    // gesture changed the matrix.
    const glm::mat4 start = project->GetTransformation()->GetUserControlledTransform();
    // An untimed pass to warm up. Each later pass starts again from the first pose of the path.
    frames();
    std::vector<double> ours;
    for (int run = 0; run < 5; ++run) {
      const double t0 = ThreadMilliseconds();
      frames();
      // Milliseconds for the run become microseconds per frame: 100 ms over 2000 frames is 50 us.
      ours.push_back((ThreadMilliseconds() - t0) * 1000.0 / kFrames);
    }
    const glm::mat4 written = project->GetTransformation()->GetUserControlledTransform();
    bool finite = true;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) finite = finite && std::isfinite(written[i][j]);
    // The gesture really ran: the hands end 0.1 m +- 0.05 apart, turned.
    const float scale = glm::length(glm::vec3(written[0])) / glm::length(glm::vec3(start[0]));
    const bool moved = std::abs(scale - 1.0f) > 1e-3f || written[0][1] != start[0][1];
    const double frame = Median(ours);
    std::printf("meshes: %d, frames per run: %d, load: %s\n", kMeshes, kFrames,
                BenchLoadAverage().c_str());
    std::printf(
        "two-hand grab, both hands' update and gizmo: %.1f us per frame (target under 500)\n",
        frame);
    std::printf("the project's matrix after the last frame: finite %s, scale x%.3f\n",
                finite ? "yes" : "no", scale);
    // The time alone is not enough: a matrix that is not finite or did not change fails the run
    // too. 500 us is the 0.5 ms target.
    if (!finite || !moved || frame >= 500.0) status = 2;
    toolchain->OnButtonUnpress(right, left, 4);
    toolchain->OnButtonUnpress(left, right, 4);

    // The pick against a million triangles.
    std::vector<float> positions;
    std::vector<int32_t> indices;
    // 500 rings give 501,000 vertices and 4 * 500 * 500 = 1,000,000 triangles.
    NoisySphere(500, noise, positions, indices);
    const size_t triangleCount = indices.size() / 3;
    {
      // Writes the indexed mesh as a flat list of corners, nine floats or 36 bytes per triangle,
      // the layout the script reshapes to (-1, 3, 3). The scope closes the stream, so the data is
      // written out before python opens the file.
      std::ofstream out(home / "triangles.f32", std::ios::binary);
      for (int32_t index : indices)
        out.write(reinterpret_cast<const char*>(&positions[static_cast<size_t>(index) * 3]),
                  3 * sizeof(float));
    }
    SB::CollisionMesh collision;
    // Built from the same arrays as the peer's file, so the crossing counts can be compared. The
    // build is not part of the timed picks.
    collision.Build(positions, indices);
    std::vector<glm::vec3> points;
    // With a deviation of 0.6 about 57% of the points fall inside a unit sphere, so the picks
    // cover both outcomes.
    std::normal_distribution<float> scatter(0.0f, 0.6f);
    for (int k = 0; k < kOurPicks; ++k)
      points.emplace_back(scatter(noise), scatter(noise), scatter(noise));
    {
      std::ofstream out(home / "points.f32", std::ios::binary);
      // The order is kept, so the peer's k-th count belongs to counts[k].
      for (int k = 0; k < kPeerPicks; ++k)
        out.write(reinterpret_cast<const char*>(&points[static_cast<size_t>(k)]),
                  3 * sizeof(float));
    }
    std::vector<int> counts(points.size(), 0);
    int hits = 0;
    const auto picks = [&] {
      // Reset on each pass, or the six passes would add up in the printed hit count.
      hits = 0;
      for (size_t k = 0; k < points.size(); ++k) {
        float distance = 0.0f;
        int crossings = 0;
        const bool near = SB::MeshCollider::IntersectsSphere(collision, points[k], 0.05f);
        // The ray is cast even when the sphere test has already succeeded, so each point has a
        // count to compare and each pick pays for both tests. The direction must match d in the
        // script.
        SB::MeshCollider::RayCast(collision, points[k], glm::vec3(1.0f, 0.0f, 0.0f), distance,
                                  crossings);
        counts[k] = crossings;
        // A ray from the centre leaves the surface once, which is odd and means inside. One that
        // starts at x = -2 and passes through the sphere crosses it twice, which is even, and
        // counts as a hit only if the surface is within 0.05.
        if (near || crossings % 2 == 1) ++hits;
      }
    };
    picks();
    std::vector<double> pickTimes;
    for (int run = 0; run < 5; ++run) {
      const double t0 = ThreadMilliseconds();
      picks();
      pickTimes.push_back((ThreadMilliseconds() - t0) * 1000.0 / kOurPicks);
    }
    const double pick = Median(pickTimes);
    // The peer starts after our timed runs have ended, so the two do not compete for the
    // processor.
    std::istringstream peer(Peer(home / "triangles.f32", home / "points.f32"));
    double peerSeconds = 0.0;
    // The median in seconds comes first in the output and must be read before the counts.
    if (!(peer >> peerSeconds)) {
      std::fprintf(stderr, "TransformationToolBench: the numpy peer gave no answer\n");
      status = 1;
    }
    int agree = 0, compared = 0;
    for (int k = 0; k < kPeerPicks; ++k) {
      int theirs = -1;
      // Short output ends the comparison early. The final test rejects a run in which nothing was
      // compared.
      if (!(peer >> theirs)) break;
      ++compared;
      if (theirs == counts[static_cast<size_t>(k)]) ++agree;
    }
    const double peerMicros = peerSeconds * 1e6;
    std::printf("pick against %zu triangles: %.1f us per pick (%d of %d points inside or near)\n",
                triangleCount, pick, hits, kOurPicks);
    std::printf(
        "peer: numpy ray-triangle crossings: %.1f us per point (%.1fx; target 10x), "
        "crossing counts agree on %d of %d points\n",
        peerMicros, pick > 0.0 ? peerMicros / pick : 0.0, agree, compared);
    // A status set earlier is kept. At 40 us per pick the peer must need at least 400 us, and each
    // compared count must agree.
    if (status == 0 && (compared == 0 || agree != compared || peerMicros < 10.0 * pick)) status = 2;
    // Teardown runs while the engine still exists: the project goes first, then the running tasks
    // are waited for, then the toolchain is released. The raw project pointer is not used after
    // this point.
    core->SetProject(nullptr);
    TaskManager::GetInstance()->WaitForAll();
    toolchain.reset();
    core->GetVRSelector()->SetState(0, std::make_shared<SB::VR::NullVR>());
  }
  // The driver's block has closed by now, so the engine is gone before its home directory is
  // deleted.
  fs::remove_all(home);
  return status;
}
