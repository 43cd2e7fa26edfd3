#pragma once
// Where assimp puts a model's vertices in its scene: the box of the
// vertices it writes when it exports the model as OBJ, which applies every
// node's transform below its parent's. (`assimp info` prints a box too, but
// it multiplies each node's transform on the wrong side of its parent's, so
// its box is off wherever transforms nest.) Its triangles too, to set
// beside a reader's.
#include <glm/glm.hpp>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/TestSupport.h"

namespace VelmoraTest {

// False in `ok` when assimp could not export the file or wrote no vertex.
// The triangles are its faces as it wrote them (a polygon as a fan).
struct PlacedBox {
  bool ok = false;
  glm::dvec3 minimum{0.0}, maximum{0.0};
  std::vector<std::array<glm::dvec3, 3>> triangles;
};

inline PlacedBox AssimpPlacedBox(const std::filesystem::path& model,
                                 const std::filesystem::path& scratchObj) {
  PlacedBox box;
  const auto r = RunCommand("assimp export '" + model.string() + "' '" + scratchObj.string() +
                            "' -fobj >/dev/null 2>&1");
  if (r.status != 0) return box;
  std::ifstream in(scratchObj);
  std::string line;
  std::vector<glm::dvec3> vertices;
  while (std::getline(in, line)) {
    if (line.rfind("f ", 0) == 0) {
      std::istringstream corners(line.substr(2));
      std::string corner;
      std::vector<long> face;
      while (corners >> corner) face.push_back(std::atol(corner.c_str()));
      auto at = [&](long i) {
        const long k = i < 0 ? static_cast<long>(vertices.size()) + i : i - 1;
        return k >= 0 && k < static_cast<long>(vertices.size()) ? vertices[static_cast<size_t>(k)]
                                                                : glm::dvec3(NAN);
      };
      for (size_t c = 2; c < face.size(); ++c)
        box.triangles.push_back({at(face[0]), at(face[c - 1]), at(face[c])});
      continue;
    }
    if (line.rfind("v ", 0) != 0) continue;
    glm::dvec3 p;
    if (std::sscanf(line.c_str() + 2, "%lf %lf %lf", &p.x, &p.y, &p.z) != 3) continue;
    vertices.push_back(p);
    box.minimum = box.ok ? glm::min(box.minimum, p) : p;
    box.maximum = box.ok ? glm::max(box.maximum, p) : p;
    box.ok = true;
  }
  return box;
}

}  // namespace VelmoraTest
