#pragma once
// The reader of the engine's model files (".bdae", layout in
// docs/formats/bdae.md): a file becomes a tree of SB::SceneNode with render
// proxies whose meshes are uploaded at once and whose materials come from the
// material factory, one instance per material of the file, shared by its
// meshes.
//
// A file loads whole or not at all: every count, index and reference is
// checked before anything is built, and a damaged file gives an empty root.
//
// Engine thread only (Load uploads meshes: the engine's context must be
// current). The reader owns nothing after Load returns.

#include <cstdint>
#include <string>
#include <vector>

#include <glm/vec4.hpp>

namespace SB {

class IMaterialFactory;
class SceneNode;

class SceneReader {
 public:
  // Kind codes of a colour channel.
  enum ChannelKind : int32_t { kNone = 0, kColor = 1, kTexture = 2 };

  // One colour channel of a material: a colour, a texture file name, or none.
  struct ColorChannel {
    int32_t kind = kNone;
    glm::vec4 color{0.0f};
    std::string texture;
  };

  // What a model file says about one material. Channels: 0 light map, 1
  // emissive (unlit) texture, 2 diffuse colour or texture, 8 opacity of glass
  // displays (colour alpha); 3 to 7 unused. Always at least kChannelCount
  // channels (the reader pads with kind 0).
  struct MaterialDescription {
    static constexpr int kChannelCount = 9;
    std::vector<ColorChannel> channels;
  };

  SceneReader() = default;

  // Not owned; it must outlive the Load calls. Without a factory models load
  // without materials (a warning), and their proxies draw nothing.
  void SetMaterialFactory(IMaterialFactory* factory) { m_factory = factory; }

  // A new node "root" (identity, owned by the caller) whose children are the
  // file's top-level nodes; every node gets `flag` (1: drawn instanced) as its
  // material setting. The path is opened at Resources. A missing file logs
  // "Missing file: %s"; a damaged one "Model file %s is damaged: %s"; either
  // way the root comes back without children.
  SceneNode* Load(const std::string& path, int flag);
  // The same from bytes in memory; `name` is used in messages.
  SceneNode* LoadFromMemory(const uint8_t* bytes, size_t size, const std::string& name, int flag);

 private:
  IMaterialFactory* m_factory = nullptr;
};

}  // namespace SB
