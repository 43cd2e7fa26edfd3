/*
 * Turns GLB bytes into a model whose indices and ranges have been verified, then into byte blocks
 * ready for upload. LoadGlb parses from memory and refuses outside files; CheckModel walks the
 * parsed model from views up to scenes, with later checks relying on earlier ones; BuildBuffers
 * copies the views and writes sparse values into them. The order is fixed: BuildBuffers indexes
 * buffers and views without testing them again, so it must be given a model that CheckModel has
 * accepted.
 */
#include "Multiplayer/Avatars/AvatarModelCheck.h"

#include <tiny_gltf.h>

#include <cstring>
#include <exception>
#include <limits>

namespace Avatar {

namespace {

// An unknown type gives 0, which makes ElementSize 0 and leads AvatarCheckAccessor to refuse the
// accessor.
size_t AvatarCheckComponentSize(int type) {
  switch (type) {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return 1;
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return 2;
    case TINYGLTF_COMPONENT_TYPE_INT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
    case TINYGLTF_COMPONENT_TYPE_FLOAT: return 4;
    case TINYGLTF_COMPONENT_TYPE_DOUBLE: return 8;
    default: return 0;
  }
}

size_t AvatarCheckComponentCount(int type) {
  switch (type) {
    case TINYGLTF_TYPE_SCALAR: return 1;
    case TINYGLTF_TYPE_VEC2: return 2;
    case TINYGLTF_TYPE_VEC3: return 3;
    case TINYGLTF_TYPE_VEC4: return 4;
    case TINYGLTF_TYPE_MAT2: return 4;
    case TINYGLTF_TYPE_MAT3: return 9;
    case TINYGLTF_TYPE_MAT4: return 16;
    default: return 0;
  }
}

// The sign is tested before the cast, so -1, which glTF loading uses for "none", is refused and
// does not turn into a huge index.
template <typename T>
bool AvatarCheckIndex(int index, const std::vector<T>& list) {
  return index >= 0 && static_cast<size_t>(index) < list.size();
}

// `offset + size <= limit` without overflow.
bool AvatarCheckFits(uint64_t offset, uint64_t size, uint64_t limit) {
  // The sum is not formed, because it could wrap. With offset 90, size 20 and limit 100 the test
  // is 20 <= 10, which fails; an offset beyond the limit fails before the subtraction.
  return offset <= limit && size <= limit - offset;
}

// Copies the bytes because an index in a packed buffer need not be aligned for its type. Types
// other than byte and short are read as four bytes, so the caller must have had a non-zero answer
// from AvatarCheckIndexSize.
uint32_t AvatarCheckReadIndex(const uint8_t* at, int componentType) {
  switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return at[0];
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
      uint16_t v;
      std::memcpy(&v, at, 2);
      return v;
    }
    default: {
      uint32_t v;
      std::memcpy(&v, at, 4);
      return v;
    }
  }
}

// Accepts the three unsigned types allowed for indices; 0 marks the others as unusable.
size_t AvatarCheckIndexSize(int componentType) {
  switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return 1;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return 2;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: return 4;
    default: return 0;
  }
}

// The stride the drawing gives GL for an accessor in its view.
size_t AvatarCheckStride(const tinygltf::Model& model, const tinygltf::Accessor& accessor) {
  // The accessor must already be known to name a valid view. A byteStride of 0 means tightly
  // packed, so three floats then advance by 12 bytes.
  const tinygltf::BufferView& view = model.bufferViews[static_cast<size_t>(accessor.bufferView)];
  return view.byteStride > 0 ? view.byteStride : ElementSize(accessor);
}

// Proves that the accessor's elements, and its sparse data if it has some, lie inside their views.
// The views themselves must have been checked against their buffers before, as CheckModel does.
bool AvatarCheckAccessor(const tinygltf::Model& model, size_t index, std::string& why) {
  const tinygltf::Accessor& a = model.accessors[index];
  const std::string name = "accessor " + std::to_string(index);
  const size_t element = ElementSize(a);
  // The comma expression sets the reason and returns false in one statement; the same form is used
  // throughout the checks.
  if (element == 0) return why = name + " has an unknown type", false;
  // A block of its own (a sparse accessor without a view) is made in memory.
  if (uint64_t(a.count) * element > (uint64_t(256) << 20))
    return why = name + " is too large", false;
  if (a.bufferView >= 0) {
    if (!AvatarCheckIndex(a.bufferView, model.bufferViews))
      return why = name + " names no view", false;
    const tinygltf::BufferView& view = model.bufferViews[static_cast<size_t>(a.bufferView)];
    const uint64_t stride = AvatarCheckStride(model, a);
    if (stride < element && a.count > 1) return why = name + " overlaps its elements", false;
    // The last element needs no padding after it: three elements of 12 bytes at stride 16 span 2 *
    // 16 + 12 = 44 bytes, not 48. A count of 0 is treated apart because count - 1 would wrap.
    const uint64_t span = a.count == 0 ? 0 : (a.count - 1) * stride + element;
    if (!AvatarCheckFits(a.byteOffset, span, view.byteLength)) {
      return why = name + " runs past its view", false;
    }
  }
  // An accessor with neither a view nor sparse data passes here; AvatarCheckPrimitive refuses it
  // where the drawing needs its data.
  if (!a.sparse.isSparse) return true;
  const int count = a.sparse.count;
  if (count < 0 || static_cast<size_t>(count) > a.count)
    return why = name + ": bad sparse count", false;
  const auto& indices = a.sparse.indices;
  const auto& values = a.sparse.values;
  if (!AvatarCheckIndex(indices.bufferView, model.bufferViews) ||
      !AvatarCheckIndex(values.bufferView, model.bufferViews)) {
    return why = name + ": sparse views missing", false;
  }
  const size_t indexSize = AvatarCheckIndexSize(indices.componentType);
  if (indexSize == 0) return why = name + ": bad sparse index type", false;
  const tinygltf::BufferView& iv = model.bufferViews[static_cast<size_t>(indices.bufferView)];
  const tinygltf::BufferView& vv = model.bufferViews[static_cast<size_t>(values.bufferView)];
  // These offsets are signed, so they are tested before the casts; a negative one would otherwise
  // become a very large offset.
  if (indices.byteOffset < 0 || values.byteOffset < 0 ||
      !AvatarCheckFits(static_cast<uint64_t>(indices.byteOffset), uint64_t(count) * indexSize,
                       iv.byteLength) ||
      !AvatarCheckFits(static_cast<uint64_t>(values.byteOffset), uint64_t(count) * element,
                       vv.byteLength)) {
    return why = name + ": sparse data runs past its view", false;
  }
  // Reading is allowed from here on, as the index bytes have just been shown to fit their view,
  // and the view its buffer.
  const uint8_t* at = model.buffers[static_cast<size_t>(iv.buffer)].data.data() + iv.byteOffset +
                      static_cast<size_t>(indices.byteOffset);
  // Neither rising order nor uniqueness is asked for. If an index occurs twice, AvatarBuildPatch
  // writes both values and the later one stays.
  for (int k = 0; k < count; ++k) {
    if (AvatarCheckReadIndex(at + static_cast<size_t>(k) * indexSize, indices.componentType) >=
        a.count) {
      return why = name + ": sparse index past the count", false;
    }
  }
  // The patched block replaces the view the accessor is in: the view must
  // hold the elements the indices reach.
  return true;
}

// Finds how many vertices the attributes can supply together, then checks the stored indices
// against that number. It relies on the accessors having passed AvatarCheckAccessor.
bool AvatarCheckPrimitive(const tinygltf::Model& model, const tinygltf::Primitive& p,
                          const std::string& name, std::string& why) {
  // The largest value stands for "no attribute seen yet", so that the first minimum replaces it.
  size_t vertices = std::numeric_limits<size_t>::max();
  for (const auto& [attribute, accessor] : p.attributes) {
    if (!AvatarCheckIndex(accessor, model.accessors))
      return why = name + " " + attribute + " missing", false;
    const tinygltf::Accessor& a = model.accessors[static_cast<size_t>(accessor)];
    if (attribute == "POSITION" || attribute == "NORMAL" || attribute == "TEXCOORD_0") {
      if (a.bufferView < 0) return why = name + " " + attribute + " has no data", false;
      // Refuses MAT3 and MAT4 by their 9 and 16 components. MAT2 has four, just like VEC4, and so
      // has to be named.
      if (AvatarCheckComponentCount(a.type) > 4 || a.type == TINYGLTF_TYPE_MAT2) {
        return why = name + " " + attribute + " is not a vector", false;
      }
      // The shortest attribute sets the limit: with 100 positions and 80 normals, index 80 is
      // already refused, since GL would read past the normals.
      vertices = std::min<size_t>(vertices, a.count);
    }
  }
  if (p.material >= 0 && !AvatarCheckIndex(p.material, model.materials))
    return why = name + ": bad material", false;
  const int mode = p.mode;
  if (mode != 0 && mode != 1 && mode != 2 && mode != 4 && mode != 5 && mode != 6) {
    return why = name + ": unknown mode", false;
  }
  for (const auto& target : p.targets) {
    for (const auto& [attribute, accessor] : target) {
      if (!AvatarCheckIndex(accessor, model.accessors)) return why = name + ": bad target", false;
      // A morph target's positions are read with the same vertex index, so a short target lowers
      // the limit too.
      if (attribute == "POSITION")
        vertices = std::min<size_t>(vertices, model.accessors[size_t(accessor)].count);
    }
  }
  // Without indices there is no list to compare with the vertex count.
  if (p.indices < 0) return true;
  if (!AvatarCheckIndex(p.indices, model.accessors)) return why = name + ": bad indices", false;
  const tinygltf::Accessor& ia = model.accessors[static_cast<size_t>(p.indices)];
  const size_t indexSize = AvatarCheckIndexSize(ia.componentType);
  // The loop below reads the indices straight from the buffer, which would miss sparse
  // replacements, and an accessor without a view has no bytes to read.
  if (ia.bufferView < 0 || ia.sparse.isSparse || indexSize == 0 ||
      ia.type != TINYGLTF_TYPE_SCALAR) {
    return why = name + ": unusable indices", false;
  }
  const tinygltf::BufferView& view = model.bufferViews[static_cast<size_t>(ia.bufferView)];
  // The loop below steps by the index size, so a stated stride must equal it. As CheckModel
  // refuses strides from 1 to 3, a stated stride can only go with four-byte indices.
  if (view.byteStride > 0 && static_cast<size_t>(view.byteStride) != indexSize) {
    return why = name + ": strided indices", false;
  }
  // A primitive without a counted attribute has no vertices, so its first index is refused.
  if (vertices == std::numeric_limits<size_t>::max()) vertices = 0;
  const uint8_t* at =
      model.buffers[static_cast<size_t>(view.buffer)].data.data() + view.byteOffset + ia.byteOffset;
  for (size_t k = 0; k < ia.count; ++k) {
    if (AvatarCheckReadIndex(at + k * indexSize, ia.componentType) >= vertices) {
      return why = name + ": vertex index past the vertices", false;
    }
  }
  return true;
}

bool AvatarCheckNoFileExists(const std::string&, void*) { return false; }
std::string AvatarCheckSamePath(const std::string& path, void*) { return path; }
// The parser is told that no file exists and that no read succeeds, so a model can't pull in data
// from the disk; the message names the file it asked for.
bool AvatarCheckNoFileRead(std::vector<unsigned char>*, std::string* error, const std::string& path,
                           void*) {
  if (error) *error += "the model refers to an outside file (" + path + ")\n";
  return false;
}
bool AvatarCheckNoFileWrite(std::string*, const std::string&, const std::vector<unsigned char>&,
                            void*) {
  return false;
}

// Called by tinygltf for each image while the model is parsed (its buffers
// and views already are): decodes only bytes that lie inside their buffer.
bool AvatarCheckLoadImage(tinygltf::Image* image, const int index, std::string* error,
                          std::string* warning, int width, int height, const unsigned char* bytes,
                          int size, void* user) {
  // For an image kept in a view, the pointer and size are worked out again from the checked view
  // and replace the ones passed in. An image without a view is decoded from the bytes the parser
  // supplies.
  if (image->bufferView >= 0) {
    const auto* model = static_cast<const tinygltf::Model*>(user);
    if (!AvatarCheckIndex(image->bufferView, model->bufferViews)) return false;
    const tinygltf::BufferView& view = model->bufferViews[size_t(image->bufferView)];
    // The view checks of CheckModel come too late for this, as images are decoded during parsing.
    // The last condition keeps the length within int for the cast below.
    if (!AvatarCheckIndex(view.buffer, model->buffers) ||
        !AvatarCheckFits(view.byteOffset, view.byteLength,
                         model->buffers[size_t(view.buffer)].data.size()) ||
        view.byteLength > size_t(std::numeric_limits<int>::max())) {
      if (error) *error += "image " + std::to_string(index) + " runs past its buffer\n";
      return false;
    }
    bytes = model->buffers[size_t(view.buffer)].data.data() + view.byteOffset;
    size = static_cast<int>(view.byteLength);
  }
  // The model pointer must not be passed on: tinygltf's own decoder takes its user data for an
  // options structure.
  return tinygltf::LoadImageData(image, index, error, warning, width, height, bytes, size, nullptr);
}

}  // namespace

// Parses without validating the references, so the caller has to run CheckModel before using the
// model. A false result comes with a model that must not be used.
bool LoadGlb(const std::string& bytes, tinygltf::Model& model, std::string& error,
             std::string& warning) {
  // The parser takes the length as an unsigned int; a longer input would be cut short by the cast.
  if (bytes.size() > size_t(std::numeric_limits<unsigned int>::max())) {
    error = "the model is too large";
    return false;
  }
  tinygltf::TinyGLTF loader;
  tinygltf::FsCallbacks files{AvatarCheckNoFileExists, AvatarCheckSamePath, AvatarCheckNoFileRead,
                              AvatarCheckNoFileWrite, nullptr};
  loader.SetFsCallbacks(files);
  // The image callback looks up views in this model while it is being filled, so it must be the
  // same object that is passed to the parser below.
  loader.SetImageLoader(AvatarCheckLoadImage, &model);
  // The library throws on some damaged files (a range check deep in its
  // JSON reading); a model from another participant must never end the
  // program.
  try {
    return loader.LoadBinaryFromMemory(&model, &error, &warning,
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<unsigned int>(bytes.size()), "");
  } catch (const std::exception& e) {
    // Drops whatever was filled in before the exception, so the caller is left with an empty
    // model, not half of one.
    model = tinygltf::Model();
    error = std::string("the model could not be read: ") + e.what();
    return false;
  }
}

// Component size times component count: a VEC3 of floats is 4 * 3 = 12 bytes. The result is 0 if
// either type is unknown.
size_t ElementSize(const tinygltf::Accessor& accessor) {
  return AvatarCheckComponentSize(accessor.componentType) *
         AvatarCheckComponentCount(accessor.type);
}

// Stops at the first fault and describes it in why. The order matters: accessors are read through
// views, primitives through accessors, and each step indexes without repeating the earlier tests.
bool CheckModel(const tinygltf::Model& model, std::string& why) {
  for (size_t i = 0; i < model.bufferViews.size(); ++i) {
    const tinygltf::BufferView& view = model.bufferViews[i];
    // The buffer index is tested first, because the second condition already uses it to reach the
    // data.
    if (!AvatarCheckIndex(view.buffer, model.buffers) ||
        !AvatarCheckFits(view.byteOffset, view.byteLength,
                         model.buffers[static_cast<size_t>(view.buffer)].data.size())) {
      return why = "view " + std::to_string(i) + " runs past its buffer", false;
    }
    // 0 means that no stride is stated; otherwise the bounds are the 4 to 252 bytes that glTF
    // allows.
    if (view.byteStride != 0 && (view.byteStride < 4 || view.byteStride > 252)) {
      return why = "view " + std::to_string(i) + " has a bad stride", false;
    }
  }
  for (size_t i = 0; i < model.accessors.size(); ++i) {
    if (!AvatarCheckAccessor(model, i, why)) return false;
  }
  for (size_t i = 0; i < model.images.size(); ++i) {
    const tinygltf::Image& image = model.images[i];
    const uint64_t channel = image.bits == 16 ? 2 : 1;
    // The decoded size must match exactly, since an upload reads that many bytes: 512 by 512
    // pixels with four 8-bit channels need 1048576. The sign tests come first because the product
    // is formed from unsigned values.
    if (image.width <= 0 || image.height <= 0 || image.component < 1 || image.component > 4 ||
        image.image.size() !=
            uint64_t(image.width) * uint64_t(image.height) * uint64_t(image.component) * channel) {
      return why = "image " + std::to_string(i) + " is missing or malformed", false;
    }
  }
  for (size_t i = 0; i < model.textures.size(); ++i) {
    if (!AvatarCheckIndex(model.textures[i].source, model.images)) {
      return why = "texture " + std::to_string(i) + " has no image", false;
    }
  }
  for (size_t i = 0; i < model.materials.size(); ++i) {
    const tinygltf::Material& m = model.materials[i];
    const int base = m.pbrMetallicRoughness.baseColorTexture.index;
    const int normal = m.normalTexture.index;
    // A negative index means that the material has no such texture; one that is given must exist.
    if ((base >= 0 && !AvatarCheckIndex(base, model.textures)) ||
        (normal >= 0 && !AvatarCheckIndex(normal, model.textures))) {
      return why = "material " + std::to_string(i) + " names no texture", false;
    }
  }
  for (size_t i = 0; i < model.meshes.size(); ++i) {
    const std::string name = "mesh " + std::to_string(i);
    for (const tinygltf::Primitive& p : model.meshes[i].primitives) {
      if (!AvatarCheckPrimitive(model, p, name, why)) return false;
    }
  }
  // Every node is the child of at most one node and never its own
  // ancestor, so the traversal ends.
  std::vector<int> parents(model.nodes.size(), -1);
  for (size_t i = 0; i < model.nodes.size(); ++i) {
    const tinygltf::Node& node = model.nodes[i];
    if (node.mesh >= 0 && !AvatarCheckIndex(node.mesh, model.meshes)) {
      return why = "node " + std::to_string(i) + " names no mesh", false;
    }
    for (const int child : node.children) {
      // The parent test also catches a child listed twice by the same node, as the first mention
      // has already set its parent.
      if (!AvatarCheckIndex(child, model.nodes) || parents[size_t(child)] != -1 ||
          size_t(child) == i) {
        return why = "node " + std::to_string(i) + " has a bad child", false;
      }
      parents[size_t(child)] = static_cast<int>(i);
    }
  }
  // Climbs from each node towards its root. A path without a cycle has fewer steps than there are
  // nodes. If nodes 0 and 1 are each other's child, the walk reaches step 3 with two nodes and is
  // refused.
  for (size_t i = 0; i < model.nodes.size(); ++i) {
    size_t steps = 0;
    for (int at = parents[i]; at != -1; at = parents[size_t(at)]) {
      if (++steps > model.nodes.size()) return why = "the node tree has a cycle", false;
    }
  }
  if (model.scenes.empty()) return why = "the model has no scene", false;
  // A negative value means that no default is named, which is accepted because at least one scene
  // exists.
  if (model.defaultScene >= 0 && !AvatarCheckIndex(model.defaultScene, model.scenes)) {
    return why = "the default scene is missing", false;
  }
  for (const tinygltf::Scene& scene : model.scenes) {
    for (const int node : scene.nodes) {
      if (!AvatarCheckIndex(node, model.nodes)) return why = "a scene names no node", false;
    }
  }
  return true;
}

namespace {

// Writes the sparse values over their elements in the block. blockBase is the byte position of
// element 0: with base 24, stride 12 and index 5, the value goes to 24 + 60 = 84.
void AvatarBuildPatch(const tinygltf::Model& model, const tinygltf::Accessor& a, uint8_t* block,
                      size_t blockSize, size_t blockBase) {
  const size_t element = ElementSize(a);
  const auto& indices = a.sparse.indices;
  const auto& values = a.sparse.values;
  const tinygltf::BufferView& iv = model.bufferViews[static_cast<size_t>(indices.bufferView)];
  const tinygltf::BufferView& vv = model.bufferViews[static_cast<size_t>(values.bufferView)];
  const uint8_t* ip =
      model.buffers[size_t(iv.buffer)].data.data() + iv.byteOffset + size_t(indices.byteOffset);
  const uint8_t* vp =
      model.buffers[size_t(vv.buffer)].data.data() + vv.byteOffset + size_t(values.byteOffset);
  const size_t indexSize = AvatarCheckIndexSize(indices.componentType);
  // A block made for an accessor without a view is tightly packed, so its stride is the element
  // size.
  const size_t stride = a.bufferView >= 0 ? AvatarCheckStride(model, a) : element;
  for (int k = 0; k < a.sparse.count; ++k) {
    const uint64_t target = AvatarCheckReadIndex(ip + size_t(k) * indexSize, indices.componentType);
    const uint64_t at = blockBase + target * stride;
    // CheckModel keeps targets below the count, and the count inside the view.
    if (!AvatarCheckFits(at, element, blockSize)) continue;
    std::memcpy(block + at, vp + size_t(k) * element, element);
  }
}

}  // namespace

// Returns the bytes to upload, keyed by view index, and changes the model: a sparse accessor
// without a view is given a new index. That index is a key of the result, not an entry of
// bufferViews, so it must not be looked up there. A second call on the same model would leave
// those extra blocks out.
std::map<int, std::vector<uint8_t>> BuildBuffers(tinygltf::Model& model) {
  std::map<int, std::vector<uint8_t>> out;
  for (size_t i = 0; i < model.bufferViews.size(); ++i) {
    const tinygltf::BufferView& view = model.bufferViews[i];
    const auto& data = model.buffers[static_cast<size_t>(view.buffer)].data;
    // Works on a copy, so the patches don't alter the model's own buffer, which other views may
    // share.
    std::vector<uint8_t> bytes(
        data.begin() + static_cast<std::ptrdiff_t>(view.byteOffset),
        data.begin() + static_cast<std::ptrdiff_t>(view.byteOffset + view.byteLength));
    for (const tinygltf::Accessor& a : model.accessors) {
      if (a.bufferView == static_cast<int>(i) && a.sparse.isSparse) {
        AvatarBuildPatch(model, a, bytes.data(), bytes.size(), a.byteOffset);
        break;
      }
    }
    out[static_cast<int>(i)] = std::move(bytes);
  }
  int extra = 0;
  const int views = static_cast<int>(model.bufferViews.size());
  for (tinygltf::Accessor& a : model.accessors) {
    if (!a.sparse.isSparse || a.bufferView >= 0) continue;
    // Elements that no sparse index names stay zero, as glTF defines for an accessor without a
    // view. AvatarCheckAccessor has limited this size to 256 MiB.
    std::vector<uint8_t> block(a.count * ElementSize(a), 0);
    AvatarBuildPatch(model, a, block.data(), block.size(), 0);
    // Numbers the new blocks after the real views: with 7 views the first becomes 7 and the next
    // 8, so they can't collide with the keys above.
    a.bufferView = views + extra++;
    // The block belongs to this accessor alone and begins with its element 0.
    a.byteOffset = 0;
    out[a.bufferView] = std::move(block);
  }
  return out;
}

}  // namespace Avatar
