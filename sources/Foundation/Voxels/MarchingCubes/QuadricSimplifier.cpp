/*
 * Reduces a triangle mesh by repeatedly merging the two ends of an edge where that moves the
 * surface least, measured by a quadric summed at each vertex. SimplifyMesh drives it: every fifth
 * sweep UpdateMesh drops dead triangles and rebuilds the reference list, and between those
 * rebuilds each collapse patches that list in place. A vertex finds its triangles through
 * m_refs[tstart .. tstart + tcount), so triangles may not be renumbered without rebuilding the
 * references. The calls go constructor, SimplifyMesh, ExportGeometry, as only the final
 * CompactMesh leaves vertices and indices dense.
 */
#include "Foundation/Voxels/MarchingCubes/QuadricSimplifier.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <glm/geometric.hpp>

#include "Foundation/Voxels/MarchingCubes/MarchingCubesResult.h"

namespace MarchingCubes {

namespace {
// Upper bound on passes: when the remaining collapses are all refused, the mesh ends above the
// target instead of looping on.
constexpr int kMaxSweeps = 100;
}

// Copies positions and indices, so the caller's arrays are not touched. Indices become signed
// 32-bit and have to fit that range.
QuadricSimplifier::QuadricSimplifier(const MarchingCubesVertex* vertices, const uint32_t* triangles,
                                     uint64_t triangleCount, uint64_t vertexCount) {
  m_vertices.resize(vertexCount);
  for (uint64_t i = 0; i < vertexCount; ++i) m_vertices[i].p = vertices[i].position;
  m_triangles.resize(triangleCount);
  for (uint64_t t = 0; t < triangleCount; ++t) {
    for (int k = 0; k < 3; ++k) {
      m_triangles[t].v[k] = static_cast<int32_t>(triangles[3 * t + k]);
    }
  }
}

// Evaluates the quadric at a point from the ten distinct entries of a symmetric 4 x 4 matrix,
// hence the factor 2 off the diagonal. For the plane z = 2 (q[7] = 1, q[8] = -2, q[9] = 4, the
// rest 0), z = 5 gives 25 - 20 + 4 = 9, the squared distance.
double QuadricSimplifier::VertexError(const SymmetricMatrix& q, double x, double y,
                                      double z) const {
  return q[0] * x * x + 2 * q[1] * x * y + 2 * q[2] * x * z + 2 * q[3] * x + q[4] * y * y +
         2 * q[5] * y * z + 2 * q[6] * y + q[7] * z * z + 2 * q[8] * z + q[9];
}

double QuadricSimplifier::CalculateError(int32_t i, int32_t j, glm::vec3& p) const {
  const SymmetricMatrix q = m_vertices[i].q + m_vertices[j].q;
  const bool border = m_vertices[i].border && m_vertices[j].border;
  // Determinant of the 3 x 3 linear part; the three quotients below are Cramer's rule for the
  // point of zero gradient. It is 0 where the planes do not fix a single point, as on a flat area.
  const double det = q.Det(0, 1, 2, 1, 4, 5, 2, 5, 7);
  if (det != 0 && !border) {
    // The point where the merged quadric is smallest.
    p.x = static_cast<float>(-1 / det * q.Det(1, 2, 3, 4, 5, 6, 5, 7, 8));
    p.y = static_cast<float>(1 / det * q.Det(0, 2, 3, 1, 5, 6, 2, 7, 8));
    p.z = static_cast<float>(-1 / det * q.Det(0, 1, 3, 1, 4, 6, 2, 5, 8));
    return VertexError(q, p.x, p.y, p.z);
  }
  // Border edges (or a flat quadric): one of the ends or the midpoint, so an
  // open rim keeps its outline.
  const glm::vec3 p1 = m_vertices[i].p, p2 = m_vertices[j].p, p3 = (p1 + p2) / 2.0f;
  const double e1 = VertexError(q, p1.x, p1.y, p1.z);
  const double e2 = VertexError(q, p2.x, p2.y, p2.z);
  const double e3 = VertexError(q, p3.x, p3.y, p3.z);
  const double error = std::min(e1, std::min(e2, e3));
  // Later tests overwrite earlier ones, so a tie goes to the midpoint: on a flat area where all
  // three errors are 0, the vertex lands halfway.
  if (e1 == error) p = p1;
  if (e2 == error) p = p2;
  if (e3 == error) p = p3;
  return error;
}

// Compaction has to come first because the references built below store triangle indices.
// Quadrics, plane normals and border flags are set up in sweep 0 only; afterwards the quadrics
// grow by merging.
void QuadricSimplifier::UpdateMesh(int32_t sweep) {
  if (sweep > 0) {
    size_t dst = 0;
    for (size_t i = 0; i < m_triangles.size(); ++i) {
      if (!m_triangles[i].deleted) m_triangles[dst++] = m_triangles[i];
    }
    m_triangles.resize(dst);
  }
  if (sweep == 0) {
    for (Vertex& v : m_vertices) v.q = SymmetricMatrix();
    for (Triangle& t : m_triangles) {
      const glm::vec3 p0 = m_vertices[t.v[0]].p, p1 = m_vertices[t.v[1]].p,
                      p2 = m_vertices[t.v[2]].p;
      const glm::vec3 n = glm::normalize(glm::cross(p1 - p0, p2 - p0));
      t.n = n;
      const SymmetricMatrix plane(n.x, n.y, n.z, -glm::dot(n, p0));
      for (int k = 0; k < 3; ++k) m_vertices[t.v[k]].q += plane;
    }
    // A separate loop, since an edge error needs the finished quadrics of both ends.
    for (Triangle& t : m_triangles) {
      glm::vec3 p;
      for (int j = 0; j < 3; ++j) t.err[j] = CalculateError(t.v[j], t.v[(j + 1) % 3], p);
      t.err[3] = std::min(t.err[0], std::min(t.err[1], t.err[2]));
    }
  }

  for (Vertex& v : m_vertices) v.tcount = 0;
  for (const Triangle& t : m_triangles) {
    for (int k = 0; k < 3; ++k) m_vertices[t.v[k]].tcount++;
  }
  // Running sum of the counts: 2, 3 and 1 triangles give starts 0, 2 and 5. tcount is then zeroed
  // to serve as the write cursor and ends at its old value.
  int32_t tstart = 0;
  for (Vertex& v : m_vertices) {
    v.tstart = tstart;
    tstart += v.tcount;
    v.tcount = 0;
  }
  m_refs.resize(m_triangles.size() * 3);
  for (size_t i = 0; i < m_triangles.size(); ++i) {
    const Triangle& t = m_triangles[i];
    for (int k = 0; k < 3; ++k) {
      Vertex& v = m_vertices[t.v[k]];
      m_refs[v.tstart + v.tcount] = {static_cast<int32_t>(i), k};
      v.tcount++;
    }
  }

  if (sweep == 0) {
    // A vertex met only once among the corners of its triangles' corners lies
    // at the other end of an edge that only one triangle uses: a border.
    std::vector<int32_t> vcount, vids;
    for (Vertex& v : m_vertices) v.border = 0;
    for (Vertex& v : m_vertices) {
      vcount.clear();
      vids.clear();
      for (int32_t j = 0; j < v.tcount; ++j) {
        const Triangle& t = m_triangles[m_refs[v.tstart + j].tid];
        for (int k = 0; k < 3; ++k) {
          const int32_t id = t.v[k];
          size_t ofs = 0;
          while (ofs < vcount.size() && vids[ofs] != id) ++ofs;
          if (ofs == vcount.size()) {
            vcount.push_back(1);
            vids.push_back(id);
          } else {
            vcount[ofs]++;
          }
        }
      }
      for (size_t j = 0; j < vcount.size(); ++j) {
        // Inside a closed fan each neighbour is shared by two triangles and counted twice. On a
        // rim edge each end marks the other, so both get the flag.
        if (vcount[j] == 1) m_vertices[vids[j]].border = 1;
      }
    }
  }
}

// Tells whether moving v to p would fold or flatten one of its triangles. Triangles that also
// contain i1 vanish in the collapse; they are flagged in `deleted`, which is indexed like v's
// references and must already hold tcount entries.
bool QuadricSimplifier::Flipped(const glm::vec3& p, int32_t i1, const Vertex& v,
                                std::vector<int>& deleted) const {
  for (int32_t k = 0; k < v.tcount; ++k) {
    const Ref& r = m_refs[v.tstart + k];
    const Triangle& t = m_triangles[r.tid];
    if (t.deleted) continue;
    const int s = r.tvertex;
    const int32_t id1 = t.v[(s + 1) % 3];
    const int32_t id2 = t.v[(s + 2) % 3];
    if (id1 == i1 || id2 == i1) {
      deleted[k] = 1;
      continue;
    }
    const glm::vec3 e1 = m_vertices[id1].p - p;
    const glm::vec3 e2 = m_vertices[id2].p - p;
    // A new position on top of a neighbour leaves a triangle of zero area
    // whose normal is not a number and would slip through both tests below:
    // the worst sliver of all, so it is refused too.
    if (glm::dot(e1, e1) == 0.0f || glm::dot(e2, e2) == 0.0f) return true;
    const glm::vec3 d1 = glm::normalize(e1);
    const glm::vec3 d2 = glm::normalize(e2);
    // Refuses an angle at p below about 2.6 degrees or above about 177.4.
    if (std::fabs(glm::dot(d1, d2)) > 0.999f) return true;
    const glm::vec3 n = glm::normalize(glm::cross(d1, d2));
    deleted[k] = 0;
    // t.n is the normal from sweep 0, so turning is limited over all collapses together, to about
    // 78 degrees. The negated test also refuses a normal that is not a number.
    if (!(glm::dot(n, t.n) >= 0.2f)) return true;
  }
  return false;
}

// Run once for each end of the collapsed edge: drops the flagged triangles, points the others at
// i0 and appends their references to m_refs. Position and quadric of i0 must already be the merged
// ones, as the errors are recomputed from them.
void QuadricSimplifier::UpdateTriangles(int32_t i0, const Vertex& v,
                                        const std::vector<int>& deleted, int& deletedTriangles) {
  glm::vec3 p;
  for (int32_t k = 0; k < v.tcount; ++k) {
    const Ref r = m_refs[v.tstart + k];
    Triangle& t = m_triangles[r.tid];
    if (t.deleted) continue;
    if (deleted[k]) {
      t.deleted = 1;
      deletedTriangles++;
      continue;
    }
    t.v[r.tvertex] = i0;
    t.dirty = 1;
    t.err[0] = CalculateError(t.v[0], t.v[1], p);
    t.err[1] = CalculateError(t.v[1], t.v[2], p);
    t.err[2] = CalculateError(t.v[2], t.v[0], p);
    t.err[3] = std::min(t.err[0], std::min(t.err[1], t.err[2]));
    m_refs.push_back(r);
  }
}

void QuadricSimplifier::SimplifyMesh(int32_t target, double aggressiveness) {
  for (Triangle& t : m_triangles) t.deleted = 0;
  int deletedTriangles = 0;
  const int64_t triangleCount = static_cast<int64_t>(m_triangles.size());
  std::vector<int> deleted0, deleted1;

  for (int sweep = 0; sweep < kMaxSweeps; ++sweep) {
    // triangleCount stays the initial count, so the difference is the number of live triangles
    // even after UpdateMesh has compacted the array.
    if (triangleCount - deletedTriangles <= target) break;
    if (sweep % 5 == 0) UpdateMesh(sweep);
    for (Triangle& t : m_triangles) t.dirty = 0;
    // Cheap collapses first: the threshold grows with every sweep.
    const double threshold = 0.000000001 * std::pow(static_cast<double>(sweep + 3), aggressiveness);

    for (size_t ti = 0; ti < m_triangles.size(); ++ti) {
      {
        const Triangle& t = m_triangles[ti];
        // A dirty triangle was changed by a collapse in this sweep and waits for the next, which
        // spreads the collapses over the surface.
        if (t.err[3] > threshold || t.deleted || t.dirty) continue;
      }
      for (int j = 0; j < 3; ++j) {
        const Triangle& t = m_triangles[ti];
        if (!(t.err[j] < threshold)) continue;
        const int32_t i0 = t.v[j];
        const int32_t i1 = t.v[(j + 1) % 3];
        // Merging a rim vertex with an interior one could pull the rim inwards.
        if (m_vertices[i0].border != m_vertices[i1].border) continue;

        glm::vec3 p;
        // The stored errors keep no position, so the target point is worked out again.
        CalculateError(i0, i1, p);
        deleted0.assign(m_vertices[i0].tcount, 0);
        deleted1.assign(m_vertices[i1].tcount, 0);
        // Both ends are tested before anything is modified, so a refusal needs no undoing.
        if (Flipped(p, i1, m_vertices[i0], deleted0)) continue;
        if (Flipped(p, i0, m_vertices[i1], deleted1)) continue;

        Vertex& v0 = m_vertices[i0];
        v0.p = p;
        v0.q += m_vertices[i1].q;
        const int32_t start = static_cast<int32_t>(m_refs.size());
        // Copies, since appending references may move the array.
        const Vertex a = m_vertices[i0];
        const Vertex b = m_vertices[i1];
        UpdateTriangles(i0, a, deleted0, deletedTriangles);
        UpdateTriangles(i0, b, deleted1, deletedTriangles);
        const int32_t count = static_cast<int32_t>(m_refs.size()) - start;
        Vertex& kept = m_vertices[i0];
        // The surviving references go back into the old range if they fit, else the block at the
        // end becomes the new range. Two interior vertices with 6 triangles each, sharing 2, leave
        // 4 + 4 = 8, which exceeds 6 and stays at the end.
        if (count <= kept.tcount) {
          if (count > 0) {
            std::memmove(&m_refs[kept.tstart], &m_refs[start], sizeof(Ref) * count);
          }
        } else {
          kept.tstart = start;
        }
        kept.tcount = count;
        // The triangle's corners may have changed or the triangle gone, so its other edges are not
        // tried now.
        break;
      }
      if (triangleCount - deletedTriangles <= target) break;
    }
  }
  CompactMesh();
}

// Drops deleted triangles and unused vertices, reusing tcount as a "used" mark and tstart as the
// new index. Only positions are moved, so quadrics and references no longer match the vertices
// afterwards.
void QuadricSimplifier::CompactMesh() {
  for (Vertex& v : m_vertices) v.tcount = 0;
  size_t dst = 0;
  for (size_t i = 0; i < m_triangles.size(); ++i) {
    if (m_triangles[i].deleted) continue;
    const Triangle t = m_triangles[i];
    m_triangles[dst++] = t;
    for (int k = 0; k < 3; ++k) m_vertices[t.v[k]].tcount = 1;
  }
  m_triangles.resize(dst);
  size_t used = 0;
  for (size_t i = 0; i < m_vertices.size(); ++i) {
    if (!m_vertices[i].tcount) continue;
    m_vertices[i].tstart = static_cast<int32_t>(used);
    // `used` never exceeds i, so no position is overwritten before it is read. With vertices 0, 2
    // and 3 in use, 2 becomes 1 and 3 becomes 2.
    m_vertices[used].p = m_vertices[i].p;
    ++used;
  }
  for (Triangle& t : m_triangles) {
    for (int k = 0; k < 3; ++k) t.v[k] = m_vertices[t.v[k]].tstart;
  }
  m_vertices.resize(used);
}

// The caller provides room for every remaining vertex and three indices per triangle. Only
// positions are written; the normal slots keep what they held.
void QuadricSimplifier::ExportGeometry(MarchingCubesVertex* vertices, uint32_t* triangles) const {
  for (size_t i = 0; i < m_vertices.size(); ++i) vertices[i].position = m_vertices[i].p;
  for (size_t t = 0; t < m_triangles.size(); ++t) {
    for (int k = 0; k < 3; ++k) {
      triangles[3 * t + k] = static_cast<uint32_t>(m_triangles[t].v[k]);
    }
  }
}

}  // namespace MarchingCubes
