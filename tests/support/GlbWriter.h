#pragma once
// A small writer of binary glTF 2.0 files as the published layout has them
// (a 12-byte header, the JSON chunk padded with spaces, the BIN chunk padded
// with zeros), so that a test can make the node trees, primitive modes and
// layouts other programs write without going through a library's writer.
// The caller gives the JSON members past the buffers, views and accessors.
#include <glm/glm.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace VelmoraTest {

struct GlbWriter {
  std::string bin;
  std::vector<std::string> views, accessors;

  // A view of the bytes (started on a 4-byte boundary); its index.
  int View(const void* data, size_t size, int target, int stride = 0) {
    bin.append((4 - bin.size() % 4) % 4, '\0');
    std::string view = "{\"buffer\":0,\"byteOffset\":" + std::to_string(bin.size()) +
                       ",\"byteLength\":" + std::to_string(size) +
                       ",\"target\":" + std::to_string(target);
    if (stride) view += ",\"byteStride\":" + std::to_string(stride);
    views.push_back(view + "}");
    bin.append(static_cast<const char*>(data), size);
    return static_cast<int>(views.size() - 1);
  }
  // An accessor of a whole view; its index.
  int Accessor(int view, int componentType, const std::string& type, size_t count,
               const std::string& more = "") {
    accessors.push_back("{\"bufferView\":" + std::to_string(view) +
                        ",\"componentType\":" + std::to_string(componentType) + ",\"type\":\"" +
                        type + "\",\"count\":" + std::to_string(count) + more + "}");
    return static_cast<int>(accessors.size() - 1);
  }
  // Float VEC3 positions on a view of their own, with the bounds glTF asks for.
  int Positions(const std::vector<glm::vec3>& points, int stride = 0) {
    glm::vec3 lo(INFINITY), hi(-INFINITY);
    for (const glm::vec3& p : points) lo = glm::min(lo, p), hi = glm::max(hi, p);
    auto list = [](const glm::vec3& v) {
      char text[96];
      std::snprintf(text, sizeof text, "[%.9g,%.9g,%.9g]", v.x, v.y, v.z);
      return std::string(text);
    };
    const int view = View(points.data(), points.size() * 12, 34962, stride);
    return Accessor(view, 5126, "VEC3", points.size(),
                    ",\"min\":" + list(lo) + ",\"max\":" + list(hi));
  }
  int Indices16(const std::vector<uint16_t>& indices) {
    return Accessor(View(indices.data(), indices.size() * 2, 34963), 5123, "SCALAR",
                    indices.size());
  }
  // The file's bytes: `asset` is the asset object's JSON, `rest` the members
  // that follow the accessors (meshes, nodes, scenes...).
  std::string File(const std::string& asset, const std::string& rest) const {
    std::string data = bin;
    data.append((4 - data.size() % 4) % 4, '\0');
    auto join = [](const std::vector<std::string>& items) {
      std::string out;
      for (const std::string& item : items) out += (out.empty() ? "" : ",") + item;
      return "[" + out + "]";
    };
    std::string json = "{\"asset\":" + asset +
                       ",\"buffers\":[{\"byteLength\":" + std::to_string(data.size()) +
                       "}],\"bufferViews\":" + join(views) + ",\"accessors\":" + join(accessors) +
                       (rest.empty() ? "" : "," + rest) + "}";
    json.append((4 - json.size() % 4) % 4, ' ');
    std::string out;
    auto word = [&](uint32_t w) { out.append(reinterpret_cast<const char*>(&w), 4); };
    word(0x46546C67u);
    word(2);
    word(static_cast<uint32_t>(12 + 8 + json.size() + 8 + data.size()));
    word(static_cast<uint32_t>(json.size()));
    word(0x4E4F534Au);
    out += json;
    word(static_cast<uint32_t>(data.size()));
    word(0x004E4942u);
    out += data;
    return out;
  }
};

using Triangle = std::array<glm::dvec3, 3>;

// Empty when both lists hold the same triangles (corners in any order, each
// within `tolerance`), else the first one of `a` without a partner in `b`.
inline std::string TrianglesDiffer(const std::vector<Triangle>& a, std::vector<Triangle> b,
                                   double tolerance) {
  if (a.size() != b.size())
    return std::to_string(a.size()) + " triangles against " + std::to_string(b.size());
  auto centreX = [](const Triangle& t) { return (t[0].x + t[1].x + t[2].x) / 3.0; };
  std::sort(b.begin(), b.end(),
            [&](const Triangle& l, const Triangle& r) { return centreX(l) < centreX(r); });
  std::vector<bool> used(b.size(), false);
  auto near = [&](const glm::dvec3& p, const glm::dvec3& q) {
    return glm::all(glm::lessThanEqual(glm::abs(p - q), glm::dvec3(tolerance)));
  };
  auto same = [&](const Triangle& s, const Triangle& t) {
    const int orders[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {2, 1, 0}, {1, 0, 2}};
    for (const auto& o : orders)
      if (near(s[0], t[o[0]]) && near(s[1], t[o[1]]) && near(s[2], t[o[2]])) return true;
    return false;
  };
  for (const Triangle& t : a) {
    const double x = centreX(t);
    auto it = std::lower_bound(b.begin(), b.end(), x - 2 * tolerance,
                               [&](const Triangle& l, double v) { return centreX(l) < v; });
    bool found = false;
    for (; it != b.end() && centreX(*it) <= x + 2 * tolerance; ++it) {
      const size_t k = static_cast<size_t>(it - b.begin());
      if (!used[k] && same(t, *it)) {
        used[k] = found = true;
        break;
      }
    }
    if (!found) {
      char text[256];
      std::snprintf(text, sizeof text, "no partner for (%g %g %g) (%g %g %g) (%g %g %g)", t[0].x,
                    t[0].y, t[0].z, t[1].x, t[1].y, t[1].z, t[2].x, t[2].y, t[2].z);
      return text;
    }
  }
  return std::string();
}

}  // namespace VelmoraTest
