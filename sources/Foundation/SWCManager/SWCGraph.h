#pragma once
// The records of a neuron skeleton as a graph: vertices with position, radius
// and type, and parent-child edges between vertex ids. Readers of foreign
// files (the Imaris filament graphs) fill them; the skeleton manager builds on
// them.

#include <cstdint>
#include <string>
#include <vector>

namespace SWCP {

struct Vertex {
  int64_t id = 0;
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  float radius = 0.0f;
  int32_t type = 0;
  bool visited = false;
};

struct Edge {
  int64_t idParent = 0;
  int64_t idChild = 0;
};

struct Graph {
  std::vector<int64_t> rootIDs;
  std::vector<Vertex> vertices;
  std::vector<Edge> edges;
  std::vector<std::string> meta;
};

}  // namespace SWCP
