#pragma once
// Edge-collapse simplification under the quadric error metric, without a
// priority queue: the triangles are swept repeatedly and every edge whose
// cached error lies below a threshold that grows with each sweep collapses.
// Built, run once and dropped within one merge; not shared between threads.

#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>

struct MarchingCubesVertex;

namespace MarchingCubes {

// The upper triangle of a symmetric 4x4 quadric, row by row.
struct SymmetricMatrix {
  double m[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

  SymmetricMatrix() = default;
  // The quadric of the plane a x + b y + c z + d = 0.
  SymmetricMatrix(double a, double b, double c, double d)
      : m{a * a, a * b, a * c, a * d, b * b, b * c, b * d, c * c, c * d, d * d} {}
  double operator[](int i) const { return m[i]; }
  SymmetricMatrix operator+(const SymmetricMatrix& o) const {
    SymmetricMatrix r;
    for (int i = 0; i < 10; ++i) r.m[i] = m[i] + o.m[i];
    return r;
  }
  SymmetricMatrix& operator+=(const SymmetricMatrix& o) {
    for (int i = 0; i < 10; ++i) m[i] += o.m[i];
    return *this;
  }
  double Det(int a11, int a12, int a13, int a21, int a22, int a23, int a31, int a32,
             int a33) const {
    return m[a11] * m[a22] * m[a33] + m[a13] * m[a21] * m[a32] + m[a12] * m[a23] * m[a31] -
           m[a13] * m[a22] * m[a31] - m[a11] * m[a23] * m[a32] - m[a12] * m[a21] * m[a33];
  }
};

class QuadricSimplifier {
 public:
  struct Triangle {
    int32_t v[3] = {0, 0, 0};
    double err[4] = {0, 0, 0, 0};
    int32_t deleted = 0;
    int32_t dirty = 0;
    glm::vec3 n{0.0f};
  };
  struct Vertex {
    glm::vec3 p{0.0f};
    int32_t tstart = 0;
    int32_t tcount = 0;
    SymmetricMatrix q;
    int32_t border = 0;
  };
  struct Ref {
    int32_t tid = 0;
    int32_t tvertex = 0;
  };

  // Copies the positions and the triangles.
  QuadricSimplifier(const MarchingCubesVertex* vertices, const uint32_t* triangles,
                    uint64_t triangleCount, uint64_t vertexCount);

  // Collapses edges until at most `target` triangles remain or 100 sweeps
  // have run, then compacts.
  void SimplifyMesh(int32_t target, double aggressiveness);
  // Drops deleted triangles; on sweep 0 also computes quadrics, normals,
  // edge errors and border flags; always rebuilds the references.
  void UpdateMesh(int32_t sweep);
  // Removes deleted triangles and vertices no triangle uses.
  void CompactMesh();
  // The error of collapsing edge (i, j) and the position of the kept vertex.
  double CalculateError(int32_t i, int32_t j, glm::vec3& p) const;
  // Writes positions into the first 12 bytes of each vertex (the normal slot
  // is left alone) and the triangles as 32-bit indices.
  void ExportGeometry(MarchingCubesVertex* vertices, uint32_t* triangles) const;

  size_t VertexCount() const { return m_vertices.size(); }
  size_t TriangleCount() const { return m_triangles.size(); }
  const std::vector<Triangle>& Triangles() const { return m_triangles; }
  const std::vector<Vertex>& Vertices() const { return m_vertices; }

 private:
  bool Flipped(const glm::vec3& p, int32_t i1, const Vertex& v, std::vector<int>& deleted) const;
  void UpdateTriangles(int32_t i0, const Vertex& v, const std::vector<int>& deleted,
                       int& deletedTriangles);
  double VertexError(const SymmetricMatrix& q, double x, double y, double z) const;

  std::vector<Triangle> m_triangles;
  std::vector<Vertex> m_vertices;
  std::vector<Ref> m_refs;
};

}  // namespace MarchingCubes
