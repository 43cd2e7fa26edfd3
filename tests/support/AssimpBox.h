#pragma once
// Where assimp puts a model's vertices in its scene: the box of the
// vertices it writes when it exports the model as OBJ, which applies every
// node's transform below its parent's. (`assimp info` prints a box too, but
// it multiplies each node's transform on the wrong side of its parent's, so
// its box is off wherever transforms nest.)
#include <glm/glm.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "support/TestSupport.h"

namespace VelmoraTest {

// False in `ok` when assimp could not export the file or wrote no vertex.
struct PlacedBox {
  bool ok = false;
  glm::dvec3 minimum{0.0}, maximum{0.0};
};

inline PlacedBox AssimpPlacedBox(const std::filesystem::path& model,
                                 const std::filesystem::path& scratchObj) {
  PlacedBox box;
  const auto r = RunCommand("assimp export '" + model.string() + "' '" + scratchObj.string() +
                            "' -fobj >/dev/null 2>&1");
  if (r.status != 0) return box;
  std::ifstream in(scratchObj);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("v ", 0) != 0) continue;
    glm::dvec3 p;
    if (std::sscanf(line.c_str() + 2, "%lf %lf %lf", &p.x, &p.y, &p.z) != 3) continue;
    box.minimum = box.ok ? glm::min(box.minimum, p) : p;
    box.maximum = box.ok ? glm::max(box.maximum, p) : p;
    box.ok = true;
  }
  return box;
}

}  // namespace VelmoraTest
