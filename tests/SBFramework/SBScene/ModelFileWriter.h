/*
 * Turns a model description into the bytes of a file, held in memory as a string. Write emits the
 * header, the materials, the meshes and then the node tree, and passes each value through small
 * append methods that all end in Raw. There is no seeking back, so the order of the calls is the
 * file layout and has to change together with the reader. Two helpers build a box mesh and a
 * simple material to put into that description.
 */
#pragma once
// A test-only writer of model files (".bdae"), for fixtures, fuzz seeds and
// the benchmark: writes ModelFile::Data in the layout the reader expects,
// without checking anything, so tests can write damaged files on purpose.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "SBFramework/SBScene/SBModelFile.h"

namespace VelmoraTest {

class ModelFileWriter {
 public:
  void Int(int32_t value) { Raw(&value, 4); }
  void Float(float value) { Raw(&value, 4); }
  void Byte(uint8_t value) { Raw(&value, 1); }
  // The length in bytes goes first and no terminator follows, so an empty string is just a zero
  // count of four bytes.
  void String(const std::string& text) {
    Int(static_cast<int32_t>(text.size()));
    Raw(text.data(), text.size());
  }
  void Raw(const void* data, size_t size) { m_bytes.append(static_cast<const char*>(data), size); }
  const std::string& Bytes() const { return m_bytes; }

  // The whole file; channelCount -1 writes each material's channel list as
  // it is.
  static std::string Write(const SB::ModelFile::Data& data, int32_t version = 1) {
    ModelFileWriter out;
    out.Raw(SB::ModelFile::kMagic, 4);
    out.Int(version);
    out.Int(static_cast<int32_t>(data.materials.size()));
    for (const auto& material : data.materials) {
      out.String(material.name);
      out.Int(static_cast<int32_t>(material.description.channels.size()));
      for (const auto& channel : material.description.channels) {
        out.Int(channel.kind);
        // The colour and the texture name are both written whatever the kind is. A colour channel
        // with no texture name takes 4 + 16 + 4 = 24 bytes.
        for (int c = 0; c < 4; ++c) out.Float(channel.color[c]);
        out.String(channel.texture);
      }
    }
    out.Int(static_cast<int32_t>(data.meshes.size()));
    for (const auto& mesh : data.meshes) {
      out.Int(mesh.material);
      // Written as given, not derived from the vertex data, and the floats below get no count of
      // their own. A test can make the two disagree.
      out.Int(mesh.vertexCount);
      out.Int(mesh.layout);
      out.Raw(mesh.vertices.data(), mesh.vertices.size() * sizeof(float));
      out.Int(mesh.indexSize);
      // Any size other than 2 is written as it stands but takes its indices from the 32-bit list.
      if (mesh.indexSize == 2) {
        out.Int(static_cast<int32_t>(mesh.indices16.size()));
        out.Raw(mesh.indices16.data(), mesh.indices16.size() * 2);
      } else {
        out.Int(static_cast<int32_t>(mesh.indices32.size()));
        out.Raw(mesh.indices32.data(), mesh.indices32.size() * 4);
      }
    }
    out.Int(static_cast<int32_t>(data.nodes.size()));
    for (const auto& node : data.nodes) WriteNode(out, node);
    return out.Bytes();
  }

  // Writes a parent before its children, depth first, so the recursion goes as deep as the tree.
  static void WriteNode(ModelFileWriter& out, const SB::ModelFile::Node& node) {
    out.String(node.name);
    out.Raw(&node.transform[0][0], 64);
    out.Byte(node.visible ? 1 : 0);
    out.Int(static_cast<int32_t>(node.meshes.size()));
    for (int32_t reference : node.meshes) out.Int(reference);
    out.Int(static_cast<int32_t>(node.children.size()));
    for (const auto& child : node.children) WriteNode(out, child);
  }

 private:
  std::string m_bytes;
};

// An axis-aligned box from -half to +half: 24 vertices (position, normal,
// uv), 36 16-bit indices, outward faces counter-clockwise.
inline SB::ModelFile::Mesh BoxMesh(const float half[3], int32_t material) {
  SB::ModelFile::Mesh mesh;
  mesh.material = material;
  mesh.layout = SB::ModelFile::kNormal | SB::ModelFile::kUV;
  mesh.indexSize = 2;
  for (int axis = 0; axis < 3; ++axis) {
    for (int sign = -1; sign <= 1; sign += 2) {
      // The cyclic choice makes u, v and the axis right-handed: axis 1 gives u = 2 and v = 0.
      const int u = (axis + 1) % 3, v = (axis + 2) % 3;
      const uint16_t base = static_cast<uint16_t>(mesh.vertices.size() / 8);
      const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
      for (const auto& corner : corners) {
        float position[3], normal[3] = {0, 0, 0};
        position[axis] = sign * half[axis];
        // Keep the winding outward: swap u and v on the negative side.
        const float cu = sign > 0 ? corner[0] : corner[1];
        // The swap turns the corner order into (-1,-1), (-1,1), (1,1), (1,-1), which reverses the
        // winding.
        const float cv = sign > 0 ? corner[1] : corner[0];
        position[u] = cu * half[u];
        position[v] = cv * half[v];
        normal[axis] = static_cast<float>(sign);
        mesh.vertices.insert(mesh.vertices.end(),
                             {position[0], position[1], position[2], normal[0], normal[1],
                              normal[2], (cu + 1) * 0.5f, (cv + 1) * 0.5f});
      }
      // Two triangles share the diagonal from corner 0 to corner 2. The third face has base 8 and
      // gets 8, 9, 10, 8, 10, 11.
      for (uint16_t i : {0, 1, 2, 0, 2, 3})
        mesh.indices16.push_back(static_cast<uint16_t>(base + i));
    }
  }
  mesh.vertexCount = 24;
  return mesh;
}

// A material description with channel 2 a texture or a colour.
inline SB::ModelFile::Material DiffuseMaterial(const std::string& name,
                                               const std::string& texture) {
  SB::ModelFile::Material material;
  material.name = name;
  material.description.channels.resize(9);
  // An empty texture name selects plain white; the other eight channels keep their default values.
  if (texture.empty()) {
    material.description.channels[2].kind = SB::SceneReader::kColor;
    material.description.channels[2].color = {1, 1, 1, 1};
  } else {
    material.description.channels[2].kind = SB::SceneReader::kTexture;
    material.description.channels[2].texture = texture;
  }
  return material;
}

}  // namespace VelmoraTest
