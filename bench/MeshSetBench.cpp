// One frame of a mesh set of 1,000 segmented cells: MeshSet::Update (view
// distances, world boxes, shared state, draw order) and the CPU side of
// MeshSet::Render (culling, the pass's buffer of draws and indirect commands
// filled and the multi-draws issued, without waiting for the GPU), each on
// the calling thread's CPU clock. The cells are noisy spheres of 320
// triangles scattered through a volume, a third of them translucent, seen by
// a perspective camera that has part of them in view; the eye moves a little
// every frame so that the order changes. Median of 200 frames after 20
// warm-up frames, run three times. With GALLIUM_NOOP=true Mesa draws nothing,
// which leaves the engine's and the driver's own CPU work per frame; with
// llvmpipe the figure also holds the vertex work it does on this thread.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "BenchSupport.h"
#include "Foundation/MeshSet/MeshSet.h"
#include "Foundation/MeshSet/SurfaceMesh.h"
#include "Foundation/MeshSet/ViewFrustum.h"
#include "SBFramework/SBCamera.h"

namespace {

constexpr int kMeshes = 1000;
constexpr int kFrames = 200;
constexpr int kWarmUp = 20;

// An icosphere subdivided twice (162 vertices, 320 triangles) with noise on
// the radius, as a segmented cell looks.
std::shared_ptr<SurfaceMesh> Cell(const std::string& name, const glm::vec3& centre, float radius,
                                  std::mt19937& random) {
  const float t = (1.0f + std::sqrt(5.0f)) / 2.0f;
  std::vector<glm::vec3> p = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0},
                              {0, -1, t}, {0, 1, t}, {0, -1, -t}, {0, 1, -t},
                              {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  std::vector<uint16_t> f = {0, 11, 5,  0, 5,  1, 0, 1, 7, 0, 7,  10, 0, 10, 11, 1, 5, 9, 5, 11,
                             4, 11, 10, 2, 10, 7, 6, 7, 1, 8, 3,  9,  4, 3,  4,  2, 3, 2, 6, 3,
                             6, 8,  3,  8, 9,  4, 9, 5, 2, 4, 11, 6,  2, 10, 8,  6, 7, 9, 8, 1};
  for (int level = 0; level < 2; ++level) {
    std::vector<uint16_t> next;
    std::map<std::pair<int, int>, uint16_t> middle;
    auto mid = [&](uint16_t a, uint16_t b) {
      const auto key = std::minmax<int>(a, b);
      auto found = middle.find(key);
      if (found != middle.end()) return found->second;
      p.push_back(0.5f * (p[a] + p[b]));
      return middle[key] = static_cast<uint16_t>(p.size() - 1);
    };
    for (size_t i = 0; i < f.size(); i += 3) {
      const uint16_t a = f[i], b = f[i + 1], c = f[i + 2];
      const uint16_t ab = mid(a, b), bc = mid(b, c), ca = mid(c, a);
      next.insert(next.end(), {a, ab, ca, b, bc, ab, c, ca, bc, ab, bc, ca});
    }
    f.swap(next);
  }
  std::normal_distribution<float> noise(0.0f, 0.06f);
  std::vector<float> v;
  for (const glm::vec3& q : p) {
    const glm::vec3 n = glm::normalize(q);
    const glm::vec3 x = centre + n * radius * (1.0f + noise(random));
    v.insert(v.end(), {x.x, x.y, x.z});
    const int8_t packed[4] = {static_cast<int8_t>(n.x * 127), static_cast<int8_t>(n.y * 127),
                              static_cast<int8_t>(n.z * 127), 0};
    float slot;
    std::memcpy(&slot, packed, 4);
    v.push_back(slot);
  }
  auto mesh = std::make_shared<SurfaceMesh>(name);
  mesh->SetVertexData(std::move(v), 4);
  mesh->SetIndices16(std::move(f));
  mesh->SetBoundingBox(centre - glm::vec3(radius * 1.3f), centre + glm::vec3(radius * 1.3f));
  mesh->UpdateGeometryBuffers(false);
  mesh->UploadGeometry(true);
  mesh->SetTemporary(false);
  return mesh;
}

}  // namespace

int main(int, char** argv) {
  RerunUnderXvfbWithoutDisplay(argv);
  GLFWwindow* window = OpenHiddenGLWindow();
  if (!window) {
    std::fprintf(stderr, "MeshSetBench: no OpenGL context\n");
    return 1;
  }
  const std::filesystem::path root = SetUpEngineForBench("meshset", VELMORA_RESOURCES_DIR);
  std::mt19937 random(1000);
  std::uniform_real_distribution<float> position(-40.0f, 40.0f);
  std::uniform_real_distribution<float> size(0.8f, 2.5f);
  std::uniform_real_distribution<float> chance(0.0f, 1.0f);
  MeshSet set(nullptr, false);
  for (int i = 0; i < kMeshes; ++i) {
    auto mesh =
        Cell("cell" + std::to_string(i),
             glm::vec3(position(random), position(random), position(random)), size(random), random);
    mesh->SetColor(glm::vec3(chance(random), chance(random), chance(random)));
    mesh->SetOpacity(chance(random) < 0.33f ? 0.4f : 1.0f);
    set.AddMesh(mesh);
  }
  int width = 64, height = 64;
  glViewport(0, 0, width, height);
  glEnable(GL_DEPTH_TEST);
  SB::Camera camera;
  camera.SetFieldOfView(60.0f, 1.0f);
  camera.SetClipPlanes(0.1f, 200.0f);
  camera.SetUp({0.0f, 0.0f, 1.0f});
  camera.SetTarget({0.0f, 0.0f, 0.0f});
  double load[1] = {0.0};
  for (int run = 0; run < 3; ++run) {
    std::vector<double> update, render;
    for (int frame = 0; frame < kWarmUp + kFrames; ++frame) {
      const float a = 0.01f * static_cast<float>(frame);
      const glm::vec3 eye(70.0f * std::cos(a), 70.0f * std::sin(a), 15.0f);
      camera.SetPosition(eye);
      camera.SetTarget({0.0f, 0.0f, 0.0f});
      camera.Update();
      const double t0 = ThreadMilliseconds();
      set.Update(nullptr, eye, 0.016f);
      const double t1 = ThreadMilliseconds();
      set.Render(camera);
      const double t2 = ThreadMilliseconds();
      glFinish();
      if (frame >= kWarmUp) {
        update.push_back(t1 - t0);
        render.push_back(t2 - t1);
      }
    }
    // How many of the meshes the last frame drew (its frustum, its program).
    const ViewFrustum frustum(camera.GetProjectionMatrix() * camera.GetWorldToCameraMatrix());
    int inView = 0;
    for (const auto& mesh : set.GetMeshes()) {
      const auto box = mesh->GetWorldBoundingBox();
      inView += frustum.Intersects(box.first, box.second);
    }
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    if (program == 0) {
      std::fprintf(stderr, "MeshSetBench: the mesh program did not build\n");
      return 1;
    }
    getloadavg(load, 1);
    std::printf(
        "run %d: %d meshes (%d in view): Update %.3f ms, Render (CPU side) %.3f ms, together "
        "%.3f ms a frame (target under 1 ms); load %.1f\n",
        run + 1, kMeshes, inView, Median(update), Median(render), Median(update) + Median(render),
        load[0]);
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}
