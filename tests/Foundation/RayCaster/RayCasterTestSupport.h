#pragma once
// What the ray-caster test programs share: matrices handed to the numpy
// marcher on its command line, its float32 output read back, and the box
// the sheet tests measure in.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>

namespace RayCasterTest {

// The sixteen numbers column after column, each after a space.
inline std::string MatrixArguments(const glm::mat4& m) {
  std::ostringstream out;
  out.precision(9);
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) out << ' ' << m[c][r];
  }
  return out.str();
}

inline std::vector<float> ReadFloats(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<float> data;
  float v;
  while (in.read(reinterpret_cast<char*>(&v), sizeof v)) data.push_back(v);
  return data;
}

// A right-handed box: x half-axis hx, rays along -z (box y is project +z,
// half-height hz), box z along project -y (half-depth hy).
inline glm::mat4 SheetBox(float hx, float hz, float hy) {
  glm::mat4 t(0.0f);
  t[0] = glm::vec4(hx, 0, 0, 0);
  t[1] = glm::vec4(0, 0, hz, 0);
  t[2] = glm::vec4(0, -hy, 0, 0);
  t[3] = glm::vec4(0, 0, 0, 1);
  return t;
}

}  // namespace RayCasterTest
