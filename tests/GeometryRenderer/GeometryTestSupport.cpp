/*
 * Draws a GeometryRenderer off screen, reads the pixels back and offers two ways to judge them. A
 * picture can be compared with a stored reference by a Python script, or reduced to blob centroids
 * that a test holds against points projected by numpy. Both ways rely on the same image size, and
 * centroids and projected points share window coordinates, so they can be compared directly. The
 * scripts get their input through files and report through exit status and output.
 */
#include "GeometryTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <glm/gtc/type_ptr.hpp>

#include "GeometryRenderer/GeometryRenderer.h"
#include "SBFramework/SBFBO.h"
#include "SceneGLTest.h"
#include "platform/SBGL.h"
#include "support/TestSupport.h"

namespace VelmoraTest {

SB::Camera FixedCamera() {
  SB::Camera camera;
  camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
  camera.SetPosition(glm::vec3(0.0f, -4.0f, 0.0f));
  camera.SetTarget(glm::vec3(0.0f, 0.0f, 0.0f));
  camera.SetFieldOfView(60.0f, 1.0f);
  camera.SetClipPlanes(0.1f, 100.0f);
  camera.Update();
  return camera;
}

std::vector<uint8_t> RenderToImage(GeometryRenderer& renderer, SB::Camera& camera,
                                   float clearAlpha) {
  SB::FBO fbo;
  // A failed frame buffer gives an empty vector, so check the size before indexing pixels.
  if (fbo.Init(kImageSize, kImageSize, true, false, true, false) != 0) return {};
  fbo.Bind();
  glViewport(0, 0, kImageSize, kImageSize);
  // glClear obeys the depth mask, so a mask left off by earlier drawing would keep old depth
  // values.
  glDepthMask(GL_TRUE);
  glClearColor(0.0f, 0.0f, 0.0f, clearAlpha);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  renderer.Draw(&camera);
  // Must come before Unbind, while the frame buffer just drawn is still bound.
  std::vector<uint8_t> pixels = ReadPixelsRGBA(kImageSize, kImageSize);
  fbo.Unbind();
  return pixels;
}

namespace {

std::string Quote(const std::string& text) { return "'" + text + "'"; }

std::filesystem::path ScriptDir() { return SourceDir() / "tests" / "GeometryRenderer"; }

}  // namespace

std::string CompareWithReference(const std::string& name, const std::vector<uint8_t>& pixels) {
  const std::filesystem::path raw =
      std::filesystem::current_path() / ("geometry-" + name + ".rgba");
  WriteFileBytes(raw, std::string(pixels.begin(), pixels.end()));
  std::string command =
      "/usr/bin/python3 " + Quote((ScriptDir() / "compare_reference.py").string()) + " " +
      Quote(raw.string()) + " " + std::to_string(kImageSize) + " " +
      Quote((ScriptDir() / "references" / (name + ".png")).string()) + " " +
      Quote((std::filesystem::current_path() / ("geometry-" + name + "-difference.png")).string());
  if (const char* folder = std::getenv("VELMORA_WRITE_GEOMETRY_REFERENCES"))
    command += " --write " + Quote((std::filesystem::path(folder) / (name + ".png")).string());
  // Joining the error stream to the output puts a Python traceback into the returned report.
  const CommandResult result = RunCommand(command + " 2>&1");
  std::filesystem::remove(raw);
  if (result.status == 0) return "";
  return "reference comparison of " + name + " failed (status " + std::to_string(result.status) +
         "): " + result.output;
}

std::vector<glm::vec2> ProjectWithNumpy(const SB::Camera& camera,
                                        const std::vector<glm::vec3>& points) {
  TempDir dir;
  std::ostringstream text;
  // Nine significant digits are enough to restore any float exactly.
  text.precision(9);
  const float* P = glm::value_ptr(camera.GetProjectionMatrix());
  const float* V = glm::value_ptr(camera.GetWorldToCameraMatrix());
  // GLM stores matrices by column, so the sixteen numbers of a line run down the first column
  // first.
  for (int i = 0; i < 16; ++i) text << P[i] << (i == 15 ? "\n" : " ");
  for (int i = 0; i < 16; ++i) text << V[i] << (i == 15 ? "\n" : " ");
  for (const glm::vec3& p : points) text << p.x << " " << p.y << " " << p.z << "\n";
  WriteFileBytes(dir / "points.txt", text.str());
  const CommandResult result =
      RunCommand("/usr/bin/python3 " + Quote((ScriptDir() / "project_points.py").string()) + " " +
                 Quote((dir / "points.txt").string()) + " " + std::to_string(kImageSize));
  std::vector<glm::vec2> projected;
  if (result.status != 0) return projected;
  std::istringstream lines(result.output);
  float x = 0.0f, y = 0.0f;
  while (lines >> x >> y) projected.emplace_back(x, y);
  return projected;
}

namespace {

// Flood fill with an explicit stack, since a blob may cover all 65,536 pixels and recursion could
// go that deep. Centroids come in the order in which a row-by-row scan first meets each blob.
template <class Predicate>
std::vector<glm::vec2> BlobCentroids(Predicate bright) {
  const int n = kImageSize;
  std::vector<int> label(static_cast<size_t>(n) * n, -1);
  std::vector<glm::vec2> centroids;
  std::vector<int> stack;
  for (int start = 0; start < n * n; ++start) {
    if (label[start] != -1 || !bright(start)) continue;
    const int id = static_cast<int>(centroids.size());
    double sx = 0.0, sy = 0.0;
    int count = 0;
    stack.assign(1, start);
    label[start] = id;
    while (!stack.empty()) {
      const int i = stack.back();
      stack.pop_back();
      const int x = i % n, y = i / n;
      // Counts from pixel centres: columns 10 and 11 average to 11.0.
      sx += x + 0.5;
      sy += y + 0.5;
      ++count;
      const int neighbours[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
      for (const auto& q : neighbours) {
        // Without the test on x, stepping left from column 0 would land on the last pixel of the
        // previous row.
        if (q[0] < 0 || q[0] >= n || q[1] < 0 || q[1] >= n) continue;
        const int j = q[1] * n + q[0];
        if (label[j] == -1 && bright(j)) {
          // Labelled when pushed, not when popped, so a pixel with several bright neighbours is
          // counted once.
          label[j] = id;
          stack.push_back(j);
        }
      }
    }
    centroids.emplace_back(static_cast<float>(sx / count), static_cast<float>(sy / count));
  }
  return centroids;
}

}  // namespace

std::vector<glm::vec2> BrightBlobCentroids(const std::vector<uint8_t>& pixels, int threshold) {
  return BlobCentroids([&](int i) {
    return pixels[i * 4] > threshold || pixels[i * 4 + 1] > threshold ||
           pixels[i * 4 + 2] > threshold;
  });
}

std::vector<glm::vec2> CoveredBlobCentroids(const std::vector<uint8_t>& pixels) {
  return BlobCentroids([&](int i) { return pixels[i * 4 + 3] != 0; });
}

}  // namespace VelmoraTest
