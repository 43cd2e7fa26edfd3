/*
 * Reads a binary FBX 7.x file held in memory into triangulated meshes with materials, textures and
 * positions in scene space. ReadScene checks the header, has Parser build a tree of nodes, indexes
 * objects by id and connections by parent, then walks the mesh models, decoding their geometry and
 * caching materials, textures and transforms as they are met. Parsed properties point into the
 * caller's bytes, and arrays are decoded only when needed, so the input must stay in place during
 * the call; what reaches the scene is copied. Parsing and decoding steps return false with a
 * reason, which ReadScene passes up.
 */
#include "platform/FBX/FbxScene.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace FBX {

namespace {

constexpr char kMagic[] = "Kaydara FBX Binary  ";  // then NUL, 0x1A, 0x00
// Twenty characters of magic, three fixed bytes and a four-byte version: 20 + 3 + 4. The first
// node record follows directly.
constexpr size_t kHeaderSize = 27;
constexpr int kMaxDepth = 64;
// An array larger than this is refused before it is allocated.
constexpr uint64_t kMaxArrayBytes = uint64_t(1) << 31;

// A view of one value inside the file's bytes; it owns nothing. Scalars, strings and blobs use
// only type, data and size, and leave count and encoding at 0.
struct Property {
  char type = 0;
  const uint8_t* data = nullptr;  // the value, or an array's (compressed) bytes
  uint32_t size = 0;              // bytes at data
  uint32_t count = 0;             // array elements
  uint32_t encoding = 0;
};

// Children are held by pointer, so a raw Node pointer taken from the tree stays good for as long
// as the tree lives. Child looks at direct children only and gives the first of that name, or
// null.
struct Node {
  std::string name;
  std::vector<Property> properties;
  std::vector<std::unique_ptr<Node>> children;
  const Node* Child(const char* wanted) const {
    for (const auto& c : children)
      if (c->name == wanted) return c.get();
    return nullptr;
  }
};

// Copies rather than casts, because values lie at arbitrary offsets where a typed read could be
// misaligned. The caller must have checked that sizeof(T) bytes are there.
template <typename T>
T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Turns the bytes into nodes without copying values. Lengths from the file are compared with the
// room left (end - p), not added to a position first: a huge length could make a sum wrap around,
// while the difference cannot as long as p <= end.
class Parser {
 public:
  Parser(const uint8_t* data, size_t size, bool wide) : m_data(data), m_size(size), m_wide(wide) {}

  // One node record at pos, ending no later than limit; null records set
  // isNull. pos ends after the record.
  bool ReadNode(size_t& pos, size_t limit, Node& node, bool& isNull, int depth, std::string& why) {
    // A record starts with three fields and a one-byte name length, so its head is 13 bytes in the
    // narrow form and 25 in the wide one.
    const size_t field = m_wide ? 8 : 4;
    const size_t head = 3 * field + 1;
    if (pos > limit || limit - pos < head) return Fail("a node record is cut short", why);
    // end is an offset from the start of the file, not a length; count is the number of properties
    // and length their total bytes.
    uint64_t end, count, length;
    if (m_wide) {
      end = Load<uint64_t>(m_data + pos);
      count = Load<uint64_t>(m_data + pos + 8);
      length = Load<uint64_t>(m_data + pos + 16);
    } else {
      end = Load<uint32_t>(m_data + pos);
      count = Load<uint32_t>(m_data + pos + 4);
      length = Load<uint32_t>(m_data + pos + 8);
    }
    const uint8_t nameLength = m_data[pos + 3 * field];
    if (end == 0 && count == 0 && length == 0 && nameLength == 0) {
      isNull = true;
      pos += head;
      return true;
    }
    isNull = false;
    size_t p = pos + head;
    // An end inside the record's own header would make every length below
    // wrap around; refuse it before anything is subtracted from it.
    if (end < p || end > limit || nameLength > end - p)
      return Fail("a node record's end lies outside its parent", why);
    node.name.assign(reinterpret_cast<const char*>(m_data + p), nameLength);
    p += nameLength;
    if (length > end - p)
      return Fail("node \"" + node.name + "\" has properties past its end", why);
    const size_t propertiesEnd = p + static_cast<size_t>(length);
    if (count > length) return Fail("node \"" + node.name + "\" claims too many properties", why);
    // Each property takes at least two bytes, so the bytes left bound the
    // reservation whatever count the file claims.
    node.properties.reserve(static_cast<size_t>(std::min<uint64_t>(count, length / 2)));
    for (uint64_t i = 0; i < count; ++i) {
      Property prop;
      if (!ReadProperty(p, propertiesEnd, prop, why)) return false;
      node.properties.push_back(prop);
    }
    // Children start where the declared property bytes end, even when the properties read used
    // fewer.
    p = propertiesEnd;
    if (p < end) {
      // Limits the recursion, and with it the stack a file can use. Top-level nodes have depth 0;
      // a node at depth 64 may have nothing after its properties.
      if (depth >= kMaxDepth) return Fail("nodes are nested too deeply", why);
      while (p < end) {
        auto child = std::make_unique<Node>();
        bool childIsNull = false;
        if (!ReadNode(p, static_cast<size_t>(end), *child, childIsNull, depth + 1, why))
          return false;
        if (childIsNull) break;
        node.children.push_back(std::move(child));
      }
    }
    // Moves to the record's declared end, even when a null record closed the children before it,
    // so the next sibling is read from the right place.
    pos = static_cast<size_t>(end);
    return true;
  }

 private:
  static bool Fail(const std::string& message, std::string& why) {
    why = message;
    return false;
  }

  // On success p has moved past the property, and prop.data points at bytes that lie wholly before
  // end.
  bool ReadProperty(size_t& p, size_t end, Property& prop, std::string& why) {
    if (p >= end) return Fail("a property is cut short", why);
    prop.type = static_cast<char>(m_data[p++]);
    size_t fixed = 0;
    switch (prop.type) {
      case 'C': fixed = 1; break;
      case 'Y': fixed = 2; break;
      case 'I':
      case 'F': fixed = 4; break;
      case 'D':
      case 'L': fixed = 8; break;
      default: break;
    }
    // Zero means the type is not a fixed-size scalar and carries its own length.
    if (fixed) {
      if (end - p < fixed) return Fail("a property is cut short", why);
      prop.data = m_data + p;
      prop.size = static_cast<uint32_t>(fixed);
      p += fixed;
      return true;
    }
    if (prop.type == 'S' || prop.type == 'R') {
      if (end - p < 4) return Fail("a property is cut short", why);
      const uint32_t length = Load<uint32_t>(m_data + p);
      p += 4;
      if (length > end - p) return Fail("a string or blob runs past its node", why);
      prop.data = m_data + p;
      prop.size = length;
      p += length;
      return true;
    }
    if (prop.type == 'f' || prop.type == 'd' || prop.type == 'l' || prop.type == 'i' ||
        prop.type == 'b' || prop.type == 'c') {
      if (end - p < 12) return Fail("an array is cut short", why);
      // Twelve bytes precede an array: element count, encoding and the number of bytes stored. The
      // last is the compressed size when encoding is 1, so it need not match the count;
      // DecodeArray compares the two.
      prop.count = Load<uint32_t>(m_data + p);
      prop.encoding = Load<uint32_t>(m_data + p + 4);
      const uint32_t length = Load<uint32_t>(m_data + p + 8);
      p += 12;
      if (length > end - p) return Fail("an array runs past its node", why);
      if (prop.encoding > 1) return Fail("an array has an unknown encoding", why);
      prop.data = m_data + p;
      prop.size = length;
      p += length;
      return true;
    }
    // The size of an unknown type cannot be known, so nothing after it could be located and the
    // read has to stop.
    return Fail(std::string("a property has the unknown type '") +
                    (prop.type >= 32 && prop.type < 127 ? std::string(1, prop.type) : "?") + "'",
                why);
  }

  const uint8_t* m_data;
  size_t m_size;
  bool m_wide;
};

// Bytes per element of an array type; 0 for anything else, which DecodeArray takes as "not an
// array".
size_t ElementBytes(char type) {
  switch (type) {
    case 'b':
    case 'c': return 1;
    case 'f':
    case 'i': return 4;
    case 'd':
    case 'l': return 8;
    default: return 0;
  }
}

// The array's elements decoded into raw bytes; false when it does not
// decode to exactly count x element size.
bool DecodeArray(const Property& prop, std::vector<uint8_t>& out, std::string& why) {
  const size_t element = ElementBytes(prop.type);
  if (!element) {
    why = "a value that should be an array is not one";
    return false;
  }
  // Computed in 64 bits, since a 32-bit count times 8 can exceed 32 bits. 300 million doubles make
  // 2.4e9 bytes, above the limit of 2147483648, and are refused.
  const uint64_t raw = static_cast<uint64_t>(prop.count) * element;
  if (raw > kMaxArrayBytes) {
    why = "an array of " + std::to_string(prop.count) + " elements is too large";
    return false;
  }
  if (prop.encoding == 0) {
    if (raw != prop.size) {
      why = "an array's length disagrees with its element count";
      return false;
    }
    out.assign(prop.data, prop.data + prop.size);
    return true;
  }
  // Deflate cannot expand by more than about 1032 to 1.
  if (raw > static_cast<uint64_t>(prop.size) * 1032 + 1024) {
    why = "a compressed array claims more elements than its bytes can hold";
    return false;
  }
  // The size is bounded by the stored bytes before anything is allocated: 100 compressed bytes
  // admit at most 100 * 1032 + 1024 = 104224, so a short record cannot demand a huge buffer.
  out.resize(static_cast<size_t>(raw));
  uLongf produced = static_cast<uLongf>(raw);
  const int status = uncompress(out.data(), &produced, prop.data, prop.size);
  // A stream that ends early can still return Z_OK with fewer bytes, so the produced length is
  // compared as well.
  if (status != Z_OK || produced != raw) {
    why = "a compressed array does not decode to its element count";
    return false;
  }
  return true;
}

// Takes arrays of either floating-point width and widens floats to double. Integer arrays are
// refused rather than converted.
bool Doubles(const Property& prop, std::vector<double>& out, std::string& why) {
  std::vector<uint8_t> raw;
  if (!DecodeArray(prop, raw, why)) return false;
  out.resize(prop.count);
  if (prop.type == 'd') {
    std::memcpy(out.data(), raw.data(), raw.size());
  } else if (prop.type == 'f') {
    for (size_t i = 0; i < out.size(); ++i) out[i] = Load<float>(raw.data() + 4 * i);
  } else {
    why = "an array of coordinates holds no floating-point values";
    return false;
  }
  return true;
}

// 32-bit elements are sign-extended, which matters because a negative polygon index marks the end
// of a polygon.
bool Ints(const Property& prop, std::vector<int64_t>& out, std::string& why) {
  std::vector<uint8_t> raw;
  if (!DecodeArray(prop, raw, why)) return false;
  out.resize(prop.count);
  if (prop.type == 'i') {
    for (size_t i = 0; i < out.size(); ++i) out[i] = Load<int32_t>(raw.data() + 4 * i);
  } else if (prop.type == 'l') {
    std::memcpy(out.data(), raw.data(), raw.size());
  } else {
    why = "an array of indices holds no integers";
    return false;
  }
  return true;
}

// Reads property i as a 64-bit id from either integer width. On false, id keeps its earlier value;
// ReadGeometry relies on that for its -1.
bool Id(const Node& node, size_t i, int64_t& id) {
  if (node.properties.size() <= i) return false;
  const Property& p = node.properties[i];
  if (p.type == 'L') {
    id = Load<int64_t>(p.data);
  } else if (p.type == 'I') {
    id = Load<int32_t>(p.data);
  } else {
    return false;
  }
  return true;
}

// Gives an empty string both for an empty value and for a missing or non-string property. The
// stored length is used because the bytes have no terminator.
std::string Text(const Node& node, size_t i) {
  if (node.properties.size() <= i || node.properties[i].type != 'S') return {};
  return std::string(reinterpret_cast<const char*>(node.properties[i].data),
                     node.properties[i].size);
}

std::string ChildText(const Node& node, const char* name) {
  const Node* c = node.Child(name);
  return c ? Text(*c, 0) : std::string();
}

// A 4x4 matrix in column-vector form (p' = M p), row-major storage.
struct Matrix {
  double m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  // The right-hand matrix acts first: (A * B) p is A (B p). The transform chains below are to be
  // read from right to left.
  Matrix operator*(const Matrix& b) const {
    Matrix r;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        double s = 0;
        for (int k = 0; k < 4; ++k) s += m[i][k] * b.m[k][j];
        r.m[i][j] = s;
      }
    return r;
  }
  // Compares exactly, so even a tiny offset counts as a transform.
  bool IsIdentity() const {
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        if (m[i][j] != (i == j ? 1.0 : 0.0)) return false;
    return true;
  }
  // Determinant of the upper-left 3x3 part; negative when the transform mirrors. Scaling by (-1,
  // 1, 1) gives -1, while (-1, -1, 1) gives 1, since two flips make a rotation.
  double Determinant3() const {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  }
};

struct Vec3 {
  double x = 0, y = 0, z = 0;
};

// A sign of -1 gives the inverse translation, used to move a pivot to the origin and back.
Matrix Translation(const Vec3& t, double sign = 1.0) {
  Matrix r;
  r.m[0][3] = sign * t.x;
  r.m[1][3] = sign * t.y;
  r.m[2][3] = sign * t.z;
  return r;
}

Matrix Scaling(const Vec3& s) {
  Matrix r;
  r.m[0][0] = s.x;
  r.m[1][1] = s.y;
  r.m[2][2] = s.z;
  return r;
}

Matrix AxisRotation(int axis, double degrees) {
  const double a = degrees * (3.14159265358979323846 / 180.0);
  const double c = std::cos(a), s = std::sin(a);
  Matrix r;
  // The two other axes in cyclic order keep the turn right-handed for each axis: axis 2 gives i =
  // 0, j = 1, and axis 1 gives i = 2, j = 0, not 0 and 2.
  const int i = (axis + 1) % 3, j = (axis + 2) % 3;
  r.m[i][i] = c;
  r.m[i][j] = -s;
  r.m[j][i] = s;
  r.m[j][j] = c;
  return r;
}

// Euler angles in degrees; the order names the axis turned first, so XYZ
// (order 0) is Rz Ry Rx. Orders: 0 XYZ, 1 XZY, 2 YZX, 3 YXZ, 4 ZXY, 5 ZYX;
// the spheric order (6) is taken as XYZ.
Matrix EulerRotation(const Vec3& degrees, int order) {
  static const int kAxes[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}};
  if (order < 0 || order > 5) order = 0;
  const double angle[3] = {degrees.x, degrees.y, degrees.z};
  Matrix r;
  for (int k = 0; k < 3; ++k) {
    const int axis = kAxes[order][k];
    // Multiplying on the left puts each later turn outside the earlier ones, so order 1 (XZY)
    // builds Ry Rz Rx.
    if (angle[axis] != 0.0) r = AxisRotation(axis, angle[axis]) * r;
  }
  return r;
}

// For a pure rotation the transpose is the inverse; LocalTransform uses it to undo PostRotation.
Matrix Transposed(const Matrix& a) {
  Matrix r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.m[i][j] = a.m[j][i];
  return r;
}

// The numbers of a "P" entry of a Properties70 block (its values follow the
// name, the type, the label and the flags), or false when it is absent.
bool FindProperty(const Node* block, const char* name, std::vector<double>& values) {
  if (!block) return false;
  for (const auto& p : block->children) {
    if (p->name != "P" || Text(*p, 0) != name) continue;
    values.clear();
    // Values that are not numbers are skipped, so a true result can come with fewer values than
    // the caller wants, or none; callers check the size.
    for (size_t i = 4; i < p->properties.size(); ++i) {
      const Property& v = p->properties[i];
      switch (v.type) {
        case 'D': values.push_back(Load<double>(v.data)); break;
        case 'F': values.push_back(Load<float>(v.data)); break;
        case 'I': values.push_back(Load<int32_t>(v.data)); break;
        case 'L': values.push_back(static_cast<double>(Load<int64_t>(v.data))); break;
        case 'Y': values.push_back(Load<int16_t>(v.data)); break;
        case 'C': values.push_back(v.data[0]); break;
        default: break;
      }
    }
    return true;
  }
  return false;
}

// A model's own properties, then the file's template for models, then the
// format's default.
struct ModelProperties {
  // Either block may be null, which FindProperty treats as having no entries. An entry in own with
  // too few numbers also falls through to preset.
  const Node* own = nullptr;
  const Node* preset = nullptr;
  Vec3 Vector(const char* name, double fallback) const {
    std::vector<double> v;
    if ((FindProperty(own, name, v) && v.size() >= 3) ||
        (FindProperty(preset, name, v) && v.size() >= 3))
      return {v[0], v[1], v[2]};
    return {fallback, fallback, fallback};
  }
  int Integer(const char* name, int fallback) const {
    std::vector<double> v;
    if ((FindProperty(own, name, v) && !v.empty()) || (FindProperty(preset, name, v) && !v.empty()))
      return static_cast<int>(v[0]);
    return fallback;
  }
};

// Where a model puts its children, relative to its parent:
// T Roff Rp Rpre R Rpost^-1 Rp^-1 Soff Sp S Sp^-1.
Matrix LocalTransform(const ModelProperties& p) {
  // The file's rotation order applies to "Lcl Rotation" alone; PreRotation and PostRotation are
  // taken as XYZ. Points are scaled about the scaling pivot first, then turned about the rotation
  // pivot, then moved. With ScalingPivot x 1 and scale 2, x 3 goes to 2, then 4, then 5.
  const int order = p.Integer("RotationOrder", 0);
  const Vec3 rotationPivot = p.Vector("RotationPivot", 0.0);
  const Vec3 scalingPivot = p.Vector("ScalingPivot", 0.0);
  return Translation(p.Vector("Lcl Translation", 0.0)) *
         Translation(p.Vector("RotationOffset", 0.0)) * Translation(rotationPivot) *
         EulerRotation(p.Vector("PreRotation", 0.0), 0) *
         EulerRotation(p.Vector("Lcl Rotation", 0.0), order) *
         Transposed(EulerRotation(p.Vector("PostRotation", 0.0), 0)) *
         Translation(rotationPivot, -1.0) * Translation(p.Vector("ScalingOffset", 0.0)) *
         Translation(scalingPivot) * Scaling(p.Vector("Lcl Scaling", 1.0)) *
         Translation(scalingPivot, -1.0);
}

// The offset of a model's geometry from the model itself, which its
// children do not inherit.
Matrix GeometricTransform(const ModelProperties& p) {
  // Scales, then turns, then moves: with scale 2 and translation 5 along x and no rotation, x 1
  // lands on 7.
  return Translation(p.Vector("GeometricTranslation", 0.0)) *
         EulerRotation(p.Vector("GeometricRotation", 0.0), p.Integer("RotationOrder", 0)) *
         Scaling(p.Vector("GeometricScaling", 1.0));
}

void TransformMesh(const Matrix& t, Mesh& mesh) {
  for (size_t k = 0; k + 2 < mesh.positions.size(); k += 3) {
    // Copied first, because the loop overwrites the position it is still computing from.
    const double x = mesh.positions[k], y = mesh.positions[k + 1], z = mesh.positions[k + 2];
    for (int r = 0; r < 3; ++r)
      mesh.positions[k + r] = t.m[r][0] * x + t.m[r][1] * y + t.m[r][2] * z + t.m[r][3];
  }
  // A mirroring transform turns the surface inside out; reversing each
  // triangle keeps its front (and the normals made from it) facing out.
  if (t.Determinant3() < 0)
    for (size_t k = 0; k + 2 < mesh.triangles.size(); k += 3)
      std::swap(mesh.triangles[k + 1], mesh.triangles[k + 2]);
}

// Geometry to triangulated corners.
bool ReadGeometry(const Node& geometry, Mesh& mesh, std::string& why) {
  // Each polygon corner gets its own position and UV instead of sharing control points, so a point
  // with different UVs on two polygons needs no special handling. Missing or empty arrays are not
  // an error by themselves: without polygon indices the mesh simply has no corners.
  const Node* vertices = geometry.Child("Vertices");
  const Node* polygons = geometry.Child("PolygonVertexIndex");
  std::vector<double> points;
  std::vector<int64_t> polygonIndex;
  if (vertices && !vertices->properties.empty() && !Doubles(vertices->properties[0], points, why))
    return false;
  if (polygons && !polygons->properties.empty() &&
      !Ints(polygons->properties[0], polygonIndex, why))
    return false;
  const size_t pointCount = points.size() / 3;
  // UV set 0: the layer element of index 0, else the first.
  const Node* uvLayer = nullptr;
  for (const auto& c : geometry.children) {
    if (c->name != "LayerElementUV") continue;
    // Reset for each layer, so one whose index cannot be read is not mistaken for index 0.
    int64_t index = -1;
    Id(*c, 0, index);
    if (!uvLayer || index == 0) uvLayer = c.get();
    if (index == 0) break;
  }
  std::vector<double> uv;
  std::vector<int64_t> uvIndex;
  bool byCorner = false, indexed = false;
  if (uvLayer) {
    const std::string mapping = ChildText(*uvLayer, "MappingInformationType");
    const std::string reference = ChildText(*uvLayer, "ReferenceInformationType");
    const Node* values = uvLayer->Child("UV");
    const Node* valueIndex = uvLayer->Child("UVIndex");
    byCorner = mapping == "ByPolygonVertex";
    const bool byPoint =
        mapping == "ByControlPoint" || mapping == "ByVertice" || mapping == "ByVertex";
    indexed = reference == "IndexToDirect" || reference == "Index";
    // Any other mapping leaves hasUV false, and the mesh is read without UVs rather than refused.
    if ((byCorner || byPoint) && values && !values->properties.empty()) {
      if (!Doubles(values->properties[0], uv, why)) return false;
      if (indexed) {
        if (!valueIndex || valueIndex->properties.empty()) {
          why = "UV set 0 is indexed but has no indices";
          return false;
        }
        if (!Ints(valueIndex->properties[0], uvIndex, why)) return false;
      }
      mesh.hasUV = true;
    }
  }
  const size_t corners = polygonIndex.size();
  mesh.positions.resize(corners * 3);
  if (mesh.hasUV) mesh.uv.resize(corners * 2);
  size_t start = 0;
  for (size_t k = 0; k < corners; ++k) {
    const int64_t raw = polygonIndex[k];
    // The last corner of a polygon is stored as -index - 1, so that index 0 can be marked too: -1
    // means point 0 and -4 means point 3.
    const int64_t point = raw < 0 ? -raw - 1 : raw;
    if (point < 0 || static_cast<uint64_t>(point) >= pointCount) {
      why = "a polygon names control point " + std::to_string(point) + " of " +
            std::to_string(pointCount);
      return false;
    }
    for (int c = 0; c < 3; ++c) mesh.positions[3 * k + c] = points[3 * point + c];
    if (mesh.hasUV) {
      // Finds the UV pair in up to two steps. For corner 5 of an indexed per-corner set, slot 5
      // looks up uvIndex[5]; if that holds 2, the pair is uv[4] and uv[5]. A set mapped by control
      // point starts from the point's number instead.
      int64_t slot = byCorner ? static_cast<int64_t>(k) : point;
      if (indexed) {
        if (static_cast<uint64_t>(slot) >= uvIndex.size()) {
          why = "UV set 0 has fewer indices than the polygons need";
          return false;
        }
        slot = uvIndex[static_cast<size_t>(slot)];
      }
      if (slot < 0 || static_cast<uint64_t>(slot) >= uv.size() / 2) {
        why = "UV set 0 has fewer values than the polygons need";
        return false;
      }
      mesh.uv[2 * k] = uv[2 * static_cast<size_t>(slot)];
      mesh.uv[2 * k + 1] = uv[2 * static_cast<size_t>(slot) + 1];
    }
    // A negative index closes the polygon (the last one closes anyway).
    if (raw < 0 || k + 1 == corners) {
      // Cuts the polygon into a fan around its first corner. Indices 0, 1, 2, -4 make corners 0 to
      // 3 and the triangles (0, 1, 2) and (0, 2, 3). A polygon of one or two corners gives no
      // triangle, but its corners keep their positions, so corner numbers still match the file's
      // order.
      for (size_t c = start + 1; c + 1 <= k; ++c) {
        mesh.triangles.push_back(static_cast<uint32_t>(start));
        mesh.triangles.push_back(static_cast<uint32_t>(c));
        mesh.triangles.push_back(static_cast<uint32_t>(c + 1));
      }
      start = k + 1;
    }
  }
  if (corners > UINT32_MAX) {
    why = "a geometry has too many corners";
    return false;
  }
  return true;
}

}  // namespace

bool ReadScene(const uint8_t* data, size_t size, Scene& scene, std::string& why) {
  // Clears what the caller had. A later failure can still leave the meshes, materials and textures
  // read before it, so scene is complete only when the result is true.
  scene = Scene();
  if (size < kHeaderSize || std::memcmp(data, kMagic, sizeof kMagic - 1) != 0 || data[20] != 0 ||
      data[21] != 0x1a || data[22] != 0) {
    why = "not a binary FBX file";
    return false;
  }
  const uint32_t version = Load<uint32_t>(data + 23);
  if (version < 7000 || version >= 8000) {
    why = "FBX version " + std::to_string(version) + " is not read (7.x only)";
    return false;
  }
  // From version 7500 on, the fields of a node record are 8 bytes wide instead of 4.
  Parser parser(data, size, version >= 7500);
  std::vector<std::unique_ptr<Node>> top;
  size_t pos = kHeaderSize;
  while (pos < size) {
    auto node = std::make_unique<Node>();
    bool isNull = false;
    if (!parser.ReadNode(pos, size, *node, isNull, 0, why)) return false;
    // A null record closes the top level; whatever follows it in the file is not read.
    if (isNull) break;
    top.push_back(std::move(node));
  }
  const Node* objects = nullptr;
  const Node* connections = nullptr;
  const Node* definitions = nullptr;
  for (const auto& n : top) {
    // When a section name repeats at the top level, the last one is used.
    if (n->name == "Objects") objects = n.get();
    if (n->name == "Connections") connections = n.get();
    if (n->name == "Definitions") definitions = n.get();
  }
  // The template that models' missing properties take their values from.
  const Node* modelPreset = nullptr;
  if (definitions) {
    for (const auto& type : definitions->children) {
      if (type->name != "ObjectType" || Text(*type, 0) != "Model") continue;
      if (const Node* t = type->Child("PropertyTemplate")) modelPreset = t->Child("Properties70");
      break;
    }
  }
  if (!objects) return true;  // a scene without objects has no meshes

  std::unordered_map<int64_t, const Node*> byId;
  std::vector<std::pair<int64_t, const Node*>> models;
  for (const auto& c : objects->children) {
    int64_t id = 0;
    // Connections refer to objects by id, so an object without a readable one could never be
    // reached.
    if (!Id(*c, 0, id)) continue;
    byId[id] = c.get();
    // Kept in file order, which becomes the order of scene.meshes; iterating byId would give no
    // stable order.
    if (c->name == "Model" && Text(*c, 2) == "Mesh") models.emplace_back(id, c.get());
  }
  // Connections: child -> parents, in file order.
  struct Link {
    int64_t child, parent;
    std::string property;
  };
  std::vector<Link> links;
  if (connections) {
    for (const auto& c : connections->children) {
      if (c->name != "C") continue;
      Link link;
      // Property 0 is passed over; 1 and 2 are the child's and the parent's ids. Property 3 names
      // the parent's property the child feeds, such as "DiffuseColor", and is empty for a plain
      // object link.
      if (!Id(*c, 1, link.child) || !Id(*c, 2, link.parent)) continue;
      link.property = Text(*c, 3);
      links.push_back(std::move(link));
    }
  }
  // Links by parent, in file order: each lookup below touches only its own.
  std::unordered_map<int64_t, std::vector<const Link*>> linksTo;
  // These are pointers into links, so links must not grow or be reordered from here on.
  for (const Link& l : links) linksTo[l.parent].push_back(&l);
  auto childLinks = [&](int64_t parent) -> const std::vector<const Link*>& {
    // A shared empty list lets the lookup return a reference without adding an entry to linksTo
    // for an id that has no links.
    static const std::vector<const Link*> kNone;
    const auto it = linksTo.find(parent);
    return it == linksTo.end() ? kNone : it->second;
  };
  auto kindOf = [&](int64_t id) -> const Node* {
    const auto it = byId.find(id);
    return it == byId.end() ? nullptr : it->second;
  };
  // Each model's parent model, the first one it is connected to; the scene
  // root (id 0) and other kinds of parents end the chain.
  std::unordered_map<int64_t, int64_t> parentOf;
  for (const Link& l : links) {
    // Both ends must be known models, so each id stored in parentOf can be found in byId;
    // modelToScene depends on that.
    const Node* child = kindOf(l.child);
    const Node* parent = kindOf(l.parent);
    if (child && parent && child->name == "Model" && parent->name == "Model" && l.property.empty())
      parentOf.emplace(l.child, l.parent);
  }
  auto propertiesOf = [&](const Node* model) {
    return ModelProperties{model->Child("Properties70"), modelPreset};
  };
  // Each model's transform to the scene, kept once made: a chain that many
  // meshes share (or that a crafted file repeats) is walked only once.
  std::unordered_map<int64_t, Matrix> toScene;
  auto modelToScene = [&](int64_t id) {
    std::vector<int64_t> chain;  // from the model up to a known one or the root
    std::unordered_set<int64_t> seen;
    Matrix above;
    for (int64_t at = id;;) {
      if (const auto known = toScene.find(at); known != toScene.end()) {
        above = known->second;
        break;
      }
      // Ending here leaves above as the identity, so the last model reached is treated as a root.
      // If A and B are each other's parent, a walk from A gives B its own transform and A that
      // times its own.
      if (!seen.insert(at).second) break;  // parents in a loop: each once
      chain.push_back(at);
      const auto up = parentOf.find(at);
      if (up == parentOf.end()) break;
      at = up->second;
    }
    // Works from the topmost unknown model down, keeping each step. For a mesh under an arm under
    // a body, the body is stored first, then body * arm, then body * arm * mesh, and a second mesh
    // on the arm starts from the stored arm.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      // kindOf cannot be null here: the chain begins at a listed model and continues only through
      // parentOf.
      above = above * LocalTransform(propertiesOf(kindOf(*it)));
      toScene[*it] = above;
    }
    return above;
  };
  std::map<int64_t, int> materialIndex, textureIndex;
  auto textureFor = [&](int64_t id, const Node* node) {
    // Materials that share a texture get the same index, and the texture is stored once.
    if (auto it = textureIndex.find(id); it != textureIndex.end()) return it->second;
    Texture texture;
    texture.fileName = ChildText(*node, "FileName");
    texture.relativeFileName = ChildText(*node, "RelativeFilename");
    for (const Link* link : childLinks(id)) {
      const Link& l = *link;
      const Node* video = kindOf(l.child);
      // An embedded image hangs on a Video object linked to the texture. The first one with a blob
      // is used; without any, content stays empty and only the file names describe the texture.
      if (!video || video->name != "Video") continue;
      const Node* content = video->Child("Content");
      if (content && !content->properties.empty() && content->properties[0].type == 'R') {
        const Property& p = content->properties[0];
        // Copied out of the input, so the scene does not depend on the caller's bytes after the
        // read.
        texture.content.assign(p.data, p.data + p.size);
        break;
      }
    }
    scene.textures.push_back(std::move(texture));
    return textureIndex[id] = static_cast<int>(scene.textures.size() - 1);
  };
  auto materialFor = [&](int64_t id) {
    if (auto it = materialIndex.find(id); it != materialIndex.end()) return it->second;
    Material material;
    for (const Link* link : childLinks(id)) {
      const Link& l = *link;
      // A material can have textures on several of its properties; only the one that feeds the
      // diffuse colour is taken, the first if there are more.
      if (l.property != "DiffuseColor") continue;
      const Node* texture = kindOf(l.child);
      if (texture && texture->name == "Texture") {
        material.diffuseTexture = textureFor(l.child, texture);
        break;
      }
    }
    // Stored even without a texture, so that each linked material has an index for meshes to refer
    // to.
    scene.materials.push_back(material);
    return materialIndex[id] = static_cast<int>(scene.materials.size() - 1);
  };
  for (const auto& [modelId, model] : models) {
    const Node* geometry = nullptr;
    std::vector<int> materials;
    for (const Link* link : childLinks(modelId)) {
      const Link& l = *link;
      const Node* child = kindOf(l.child);
      if (!child) continue;
      // The first linked geometry is used and later ones are passed over.
      if (child->name == "Geometry" && !geometry) geometry = child;
      // Materials are listed in the order they are linked, and one linked twice stays twice, so
      // positions in the list match the model's links.
      if (child->name == "Material") materials.push_back(materialFor(l.child));
    }
    // A mesh model without geometry gives no mesh and is not an error, though its materials have
    // already been added to the scene.
    if (!geometry) continue;
    Mesh mesh;
    // One geometry that cannot be read fails the whole scene, not just its own mesh.
    if (!ReadGeometry(*geometry, mesh, why)) return false;
    // Where the scene puts the geometry: the model's geometric offset, then
    // its own transform and its parents' up to the root. The file's unit
    // scale and axis frame are left as they are, as other readers leave them.
    const Matrix placement = modelToScene(modelId) * GeometricTransform(propertiesOf(model));
    // Skipping the identity leaves the decoded coordinates exactly as they were read.
    if (!placement.IsIdentity()) TransformMesh(placement, mesh);
    mesh.materials = std::move(materials);
    scene.meshes.push_back(std::move(mesh));
  }
  return true;
}

}  // namespace FBX
