/*
 * Turns the bytes of a model file into materials, meshes and a tree of nodes, or into a reason why
 * it cannot. Parse drives a Cursor through the file in one forward pass, and the Read functions
 * check each value against limits, the bytes left or the counts read earlier. Materials come
 * before meshes and meshes before nodes, because each later section refers to the earlier ones by
 * index. The first bad value throws Damaged, which Parse catches, so callers get false and empty
 * data, never a half-read model.
 */
#include "SBFramework/SBScene/SBModelFile.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace SB::ModelFile {

// A position is present in every layout; the flags add to it. With kNormal and kUV set a vertex
// has 3 + 3 + 2 = 8 floats.
int FloatsPerVertex(int32_t layout) {
  return 3 + ((layout & kNormal) ? 3 : 0) + ((layout & kUV) ? 2 : 0) + ((layout & kUV2) ? 2 : 0);
}

namespace {

// Thrown inside the parser only; Parse turns it into the reason.
struct Damaged : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text past 511 characters is cut off, so a long name from the file can shorten the message but
// not overrun the buffer.
std::string Format(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// Reads forward over bytes it does not own, so they must outlive it. The position moves only after
// Need has accepted the size, which keeps it at or below m_size and keeps Left from wrapping.
class Cursor {
 public:
  Cursor(const uint8_t* bytes, size_t size) : m_bytes(bytes), m_size(size) {}

  size_t Left() const { return m_size - m_position; }
  size_t Position() const { return m_position; }

  // Refuses a count whose records cannot fit in the bytes left (each record
  // taking at least minBytes), before anything is allocated for it.
  void Need(uint64_t count, uint64_t minBytes, const char* what) const {
    const uint64_t needed = count * minBytes;  // both below 2^32: no overflow
    // Compared with the bytes left, not by adding to the position, so there is no sum that could
    // wrap.
    if (needed > Left())
      throw Damaged(Format("%s needs %llu bytes at offset %zu but only %zu are left", what,
                           static_cast<unsigned long long>(needed), m_position, Left()));
  }

  void Bytes(void* out, size_t size, const char* what) {
    Need(size, 1, what);
    // An empty list has no storage to copy into (out may be null).
    if (size == 0) return;
    // Copying avoids any alignment demand, as strings of any length can leave numbers at odd
    // offsets. The bytes are taken in the machine's own order.
    std::memcpy(out, m_bytes + m_position, size);
    m_position += size;
  }
  int32_t Int(const char* what) {
    int32_t value;
    Bytes(&value, sizeof value, what);
    return value;
  }
  uint8_t Byte(const char* what) {
    uint8_t value;
    Bytes(&value, 1, what);
    return value;
  }
  float Float(const char* what) {
    float value;
    Bytes(&value, sizeof value, what);
    return value;
  }
  std::string String(const char* what) {
    const int32_t length = Int(what);
    // Refused before the cast below, which would turn -1 into an enormous unsigned length.
    if (length < 0) throw Damaged(Format("%s has a negative length %d", what, length));
    Need(static_cast<uint64_t>(length), 1, what);
    std::string text(reinterpret_cast<const char*>(m_bytes + m_position),
                     static_cast<size_t>(length));
    m_position += static_cast<size_t>(length);
    return text;
  }
  // A count in [low, high].
  int32_t Count(const char* what, int32_t low, int32_t high) {
    const int32_t value = Int(what);
    if (value < low || value > high)
      throw Damaged(Format("%s %d is outside %d to %d", what, value, low, high));
    return value;
  }

 private:
  const uint8_t* m_bytes;
  size_t m_size;
  size_t m_position = 0;
};

void ReadMaterial(Cursor& in, Material& material) {
  material.name = in.String("material name");
  const int32_t channels = in.Count("channel count", 0, kMaxChannels);
  // kind, colour, texture-name length
  in.Need(static_cast<uint64_t>(channels), 4 + 16 + 4, "channel list");
  auto& list = material.description.channels;
  // The list is padded to at least kChannelCount entries; those the file does not give keep their
  // default values. Longer lists are kept whole.
  list.resize(
      static_cast<size_t>(std::max(channels, SceneReader::MaterialDescription::kChannelCount)));
  for (int32_t i = 0; i < channels; ++i) {
    SceneReader::ColorChannel& channel = list[static_cast<size_t>(i)];
    channel.kind = in.Int("channel kind");
    if (channel.kind < SceneReader::kNone || channel.kind > SceneReader::kTexture)
      throw Damaged(Format("channel %d of material \"%s\" has the unknown kind %d", i,
                           material.name.c_str(), channel.kind));
    for (int c = 0; c < 4; ++c) channel.color[c] = in.Float("channel colour");
    channel.texture = in.String("channel texture name");
  }
}

template <typename Index>
void ReadIndices(Cursor& in, std::vector<Index>& indices, int32_t count, int32_t vertexCount,
                 int meshIndex) {
  indices.resize(static_cast<size_t>(count));
  // The list is read in one block and checked afterwards. The caller has already compared its size
  // with the bytes left, so the resize above cannot be driven by a false count.
  in.Bytes(indices.data(), indices.size() * sizeof(Index), "index list");
  for (size_t i = 0; i < indices.size(); ++i) {
    // Indices start at 0, so with 4 vertices the highest accepted index is 3.
    if (static_cast<uint64_t>(indices[i]) >= static_cast<uint64_t>(vertexCount))
      throw Damaged(Format("index %llu at position %zu of mesh %d is not below the vertex count %d",
                           static_cast<unsigned long long>(indices[i]), i, meshIndex, vertexCount));
  }
}

void ReadMesh(Cursor& in, Mesh& mesh, int meshIndex, int32_t materialCount) {
  mesh.material = in.Int("material index");
  // -1 is accepted as a mesh without a material; any other value must name an entry of the
  // material list.
  if (mesh.material < -1 || mesh.material >= materialCount)
    throw Damaged(Format("material index %d of mesh %d is not below the material count %d",
                         mesh.material, meshIndex, materialCount));
  mesh.vertexCount = in.Count("vertex count", 1, kMaxVertices);
  mesh.layout = in.Int("vertex layout");
  // FloatsPerVertex ignores bits it does not know, so an unknown one could give a wrong vertex
  // size and shift everything read after it.
  if (mesh.layout & ~kKnownLayoutBits)
    throw Damaged(Format("vertex layout 0x%x of mesh %d has unknown bits", mesh.layout, meshIndex));
  const int floats = FloatsPerVertex(mesh.layout);
  // Checked before the resize: 100 vertices of 8 floats must have 3200 bytes left, or nothing is
  // allocated for them.
  in.Need(static_cast<uint64_t>(mesh.vertexCount), static_cast<uint64_t>(floats) * 4,
          "vertex list");
  mesh.vertices.resize(static_cast<size_t>(mesh.vertexCount) * static_cast<size_t>(floats));
  in.Bytes(mesh.vertices.data(), mesh.vertices.size() * sizeof(float), "vertex list");
  mesh.indexSize = in.Int("index size");
  if (mesh.indexSize != 2 && mesh.indexSize != 4)
    throw Damaged(Format("index size %d of mesh %d is neither 2 nor 4", mesh.indexSize, meshIndex));
  // Caught here by the vertex count alone, even if the indices that follow would all be in range.
  if (mesh.indexSize == 2 && mesh.vertexCount > kMaxShortIndexVertices)
    throw Damaged(Format("index size 2 of mesh %d cannot address its %d vertices", meshIndex,
                         mesh.vertexCount));
  const int32_t indexCount = in.Count("index count", 0, kMaxIndices);
  // Three indices make a triangle. A count of 0 passes and gives a mesh with empty index lists.
  if (indexCount % 3 != 0)
    throw Damaged(
        Format("index count %d of mesh %d is not a multiple of 3", indexCount, meshIndex));
  in.Need(static_cast<uint64_t>(indexCount), static_cast<uint64_t>(mesh.indexSize), "index list");
  // Only the list matching indexSize is filled; the other stays empty, so a user of the mesh has
  // to look at indexSize first.
  if (mesh.indexSize == 2)
    ReadIndices(in, mesh.indices16, indexCount, mesh.vertexCount, meshIndex);
  else
    ReadIndices(in, mesh.indices32, indexCount, mesh.vertexCount, meshIndex);
}

// name length, transform, visible, reference count, child count
constexpr uint64_t kMinNodeBytes = 4 + 64 + 1 + 4 + 4;

// Reads a node and then its whole subtree, in the order the file stores them: a node's children
// follow it directly, each with its own descendants before the next sibling.
void ReadNode(Cursor& in, Node& node, int depth, int32_t meshCount) {
  // Top-level nodes have depth 1. The limit also bounds the recursion, so a deeply nested file
  // cannot exhaust the stack.
  if (depth > kMaxDepth) throw Damaged(Format("nodes are nested deeper than %d levels", kMaxDepth));
  node.name = in.String("node name");
  float values[16];
  for (float& value : values) value = in.Float("node transform");
  for (float value : values)
    if (!std::isfinite(value))
      throw Damaged(Format("the transform of node \"%s\" is not finite", node.name.c_str()));
  // The 16 floats go in file order into glm's column-major storage, so the first four values form
  // the first column.
  std::memcpy(&node.transform[0][0], values, sizeof values);
  const uint8_t visible = in.Byte("visible flag");
  if (visible > 1)
    throw Damaged(
        Format("visible flag %u of node \"%s\" is neither 0 nor 1", visible, node.name.c_str()));
  node.visible = visible == 1;
  const int32_t references = in.Count("mesh reference count", 0, kMaxMeshReferences);
  in.Need(static_cast<uint64_t>(references), 4, "mesh reference list");
  node.meshes.resize(static_cast<size_t>(references));
  for (int32_t& reference : node.meshes) {
    reference = in.Int("mesh reference");
    // meshCount is the final number of meshes, all read by now, so an accepted reference is a
    // valid index into the mesh list.
    if (reference < 0 || reference >= meshCount)
      throw Damaged(Format("mesh reference %d of node \"%s\" is not below the mesh count %d",
                           reference, node.name.c_str(), meshCount));
  }
  const int32_t children = in.Count("child count", 0, kMaxNodes);
  // A node takes at least 4 + 64 + 1 + 4 + 4 = 77 bytes, so 10 children need 770 bytes left before
  // the list is allocated. kMaxNodes limits each list, not the whole tree.
  in.Need(static_cast<uint64_t>(children), kMinNodeBytes, "child list");
  node.children.resize(static_cast<size_t>(children));
  for (Node& child : node.children) ReadNode(in, child, depth + 1, meshCount);
}

}  // namespace

bool Parse(const uint8_t* bytes, size_t size, Data& data, std::string& reason) {
  // Earlier contents are dropped even if parsing then fails. The reason is written only on failure
  // and otherwise keeps what the caller had in it.
  data = Data();
  // A null pointer with a size is treated as an empty file, which then fails at the magic without
  // reading anything.
  if (!bytes && size) size = 0;
  Cursor in(bytes, size);
  try {
    char magic[4];
    in.Bytes(magic, 4, "magic");
    if (std::memcmp(magic, kMagic, 4) != 0) throw Damaged("bad magic (not a model file)");
    const int32_t version = in.Int("version");
    // A higher version is reported apart from other mismatches, so the reason tells a file too new
    // for this reader from one with an unknown version.
    if (version > kVersion)
      throw Damaged(Format("newer version %d (this reader knows %d)", version, kVersion));
    if (version != kVersion) throw Damaged(Format("unknown version %d", version));

    const int32_t materialCount = in.Count("material count", 0, kMaxMaterials);
    // The smallest material is 8 bytes: the length of an empty name and a channel count of 0.
    in.Need(static_cast<uint64_t>(materialCount), 8, "material list");
    data.materials.resize(static_cast<size_t>(materialCount));
    for (Material& material : data.materials) ReadMaterial(in, material);

    const int32_t meshCount = in.Count("mesh count", 0, kMaxMeshes);
    // material index, vertex count, layout, one vertex, index size, index count
    in.Need(static_cast<uint64_t>(meshCount), 4 * 5 + 12, "mesh list");
    data.meshes.resize(static_cast<size_t>(meshCount));
    for (size_t i = 0; i < data.meshes.size(); ++i)
      ReadMesh(in, data.meshes[i], static_cast<int>(i), materialCount);

    const int32_t nodeCount = in.Count("top-level node count", 0, kMaxNodes);
    in.Need(static_cast<uint64_t>(nodeCount), kMinNodeBytes, "node list");
    data.nodes.resize(static_cast<size_t>(nodeCount));
    for (Node& node : data.nodes) ReadNode(in, node, 1, meshCount);

    // The sections must use up the file exactly; leftover bytes are refused even though everything
    // before them was read.
    if (in.Left() != 0) throw Damaged(Format("%zu trailing bytes after the last node", in.Left()));
  } catch (const Damaged& error) {
    reason = error.what();
    // Drops the materials, meshes and nodes read before the bad value, so no partial model reaches
    // the caller.
    data = Data();
    return false;
  } catch (const std::bad_alloc&) {
    // The counts were plausible for the file size, but an allocation still failed; this is
    // reported like damage and not passed on to the caller.
    reason = "not enough memory for its contents";
    data = Data();
    return false;
  }
  return true;
}

}  // namespace SB::ModelFile
