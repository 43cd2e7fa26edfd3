#pragma once
// A UV sphere as a surface mesh with its collision mesh: `segments` around,
// `rings` from pole to pole, 2 x segments x (rings - 1) triangles (100 and
// 101 give 20,000). `bumps` adds a smooth radial relief of that relative
// height, so casts meet a surface with texture rather than a perfect ball.
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Foundation/MeshSet/SurfaceMesh.h"

namespace LandmarkTest {

inline std::shared_ptr<SurfaceMesh> MakeSphere(const std::string& name, int segments = 100,
                                               int rings = 101, float bumps = 0.0f) {
  auto mesh = std::make_shared<SurfaceMesh>(name);
  std::vector<float> vertices;
  const auto add = [&](double theta, double phi) {
    double radius = 1.0;
    if (bumps != 0.0f)
      radius += bumps * std::sin(7 * theta) * std::cos(5 * phi) + 0.3 * bumps * std::sin(23 * phi);
    const glm::vec3 n(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                      std::cos(theta));
    const glm::vec3 p = n * static_cast<float>(radius);
    vertices.insert(vertices.end(), {p.x, p.y, p.z});
    const int8_t packed[4] = {static_cast<int8_t>(n.x * 127), static_cast<int8_t>(n.y * 127),
                              static_cast<int8_t>(n.z * 127), 0};
    float slot;
    std::memcpy(&slot, packed, 4);
    vertices.push_back(slot);
  };
  const double pi = std::acos(-1.0);
  add(0, 0);  // north pole: vertex 0
  for (int j = 1; j < rings; ++j)
    for (int i = 0; i < segments; ++i) add(pi * j / rings, 2 * pi * i / segments);
  add(pi, 0);  // south pole
  const int south = 1 + (rings - 1) * segments;
  const auto ring = [&](int j, int i) { return 1 + (j - 1) * segments + (i % segments); };
  std::vector<int32_t> indices;
  for (int i = 0; i < segments; ++i) indices.insert(indices.end(), {0, ring(1, i), ring(1, i + 1)});
  for (int j = 1; j + 1 < rings; ++j) {
    for (int i = 0; i < segments; ++i) {
      indices.insert(indices.end(), {ring(j, i), ring(j + 1, i), ring(j + 1, i + 1)});
      indices.insert(indices.end(), {ring(j, i), ring(j + 1, i + 1), ring(j, i + 1)});
    }
  }
  for (int i = 0; i < segments; ++i)
    indices.insert(indices.end(), {south, ring(rings - 1, i + 1), ring(rings - 1, i)});
  mesh->SetVertexData(std::move(vertices), 4);
  mesh->SetIndices32(std::move(indices));
  const float extent = 1.0f + 1.3f * std::fabs(bumps);
  mesh->SetBoundingBox(glm::vec3(-extent), glm::vec3(extent));
  mesh->UpdateGeometryBuffers(false);
  mesh->SetTemporary(false);
  mesh->SetOpacity(1.0f);
  return mesh;
}

}  // namespace LandmarkTest
