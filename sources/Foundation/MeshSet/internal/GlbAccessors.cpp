/*
 * Copies indices, floats and colours out of a parsed glTF model into plain vectors. The three
 * readers first go through Locate, which follows the chain from accessor to buffer view to buffer,
 * proves that the elements fit, and describes them in a Span. The reader then checks the component
 * type and steps through the elements by the span's stride. LoadGlbFromMemory fills the model that
 * the others read, so it has to succeed first.
 */
#include "Foundation/MeshSet/internal/GlbAccessors.h"

#include <tiny_gltf.h>

#include <cmath>
#include <cstring>
#include <exception>
#include <limits>

namespace MeshImport {

namespace {

// Where an accessor's elements lie inside the model's buffer. It owns nothing, so it is usable
// only while that buffer stays unchanged.
struct Span {
  const uint8_t* first = nullptr;  // element 0
  // Bytes from the start of one element to the start of the next, which may exceed the element's
  // own size when attributes are interleaved.
  size_t stride = 0;
  size_t count = 0;
  int componentType = 0;
};

// Zero marks an unknown type, which Locate refuses; the same holds for Components below.
int ComponentBytes(int type) {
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

int Components(int type) {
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

// Fills `span` only when all the checks pass. A wantComponents of 0 accepts any number of
// components.
bool Locate(const tinygltf::Model& model, int index, int wantComponents, Span& span,
            std::string& why) {
  if (index < 0 || static_cast<size_t>(index) >= model.accessors.size()) {
    why = "an accessor " + std::to_string(index) + " that does not exist";
    return false;
  }
  const tinygltf::Accessor& a = model.accessors[static_cast<size_t>(index)];
  const int components = Components(a.type);
  const int bytes = ComponentBytes(a.componentType);
  if (components == 0 || bytes == 0 || (wantComponents && components != wantComponents)) {
    why = "accessor " + std::to_string(index) + " of an unexpected type";
    return false;
  }
  // A sparse accessor replaces some elements with values stored elsewhere; reading the buffer view
  // alone would miss them, so it is refused.
  if (a.sparse.isSparse) {
    why = "the sparse accessor " + std::to_string(index);
    return false;
  }
  if (a.bufferView < 0 || static_cast<size_t>(a.bufferView) >= model.bufferViews.size()) {
    why = "accessor " + std::to_string(index) + " without a buffer view";
    return false;
  }
  const tinygltf::BufferView& view = model.bufferViews[static_cast<size_t>(a.bufferView)];
  if (view.buffer < 0 || static_cast<size_t>(view.buffer) >= model.buffers.size()) {
    why = "buffer view " + std::to_string(a.bufferView) + " without a buffer";
    return false;
  }
  const std::vector<unsigned char>& data = model.buffers[static_cast<size_t>(view.buffer)].data;
  const uint64_t element = static_cast<uint64_t>(components) * static_cast<uint64_t>(bytes);
  // A byteStride of 0 means tightly packed elements, for example 12 bytes for a VEC3 of floats.
  const uint64_t stride = view.byteStride ? static_cast<uint64_t>(view.byteStride) : element;
  // Every value in 64 bits: none can wrap below the checks.
  const uint64_t viewStart = view.byteOffset;
  const uint64_t viewLength = view.byteLength;
  const uint64_t accessorOffset = a.byteOffset;
  const uint64_t count = a.count;
  // The order matters: each subtraction follows the test that keeps it from wrapping, and the
  // division bounds the count before the multiplication uses it. With 96 bytes left, a stride of
  // 16 and elements of 12, a count of 6 needs 5 x 16 + 12 = 92 and fits, while 7 needs 108 and is
  // refused. The last element needs only its own bytes, not a full stride.
  if (stride < element || viewStart > data.size() || viewLength > data.size() - viewStart ||
      accessorOffset > viewLength ||
      (count > 0 && ((count - 1) > (viewLength - accessorOffset) / stride ||
                     (count - 1) * stride + element > viewLength - accessorOffset))) {
    why = "accessor " + std::to_string(index) + " whose " + std::to_string(count) +
          " elements do not fit its buffer view";
    return false;
  }
  span.first = data.data() + viewStart + accessorOffset;
  span.stride = static_cast<size_t>(stride);
  span.count = static_cast<size_t>(count);
  span.componentType = a.componentType;
  return true;
}

}  // namespace

// Gives the count the accessor claims, without checking it against the buffer; the readers do that
// through Locate. An existing accessor with no elements gives 0, which differs from the -1 for a
// missing one.
int64_t GlbAccessorCount(const tinygltf::Model& model, int accessor) {
  if (accessor < 0 || static_cast<size_t>(accessor) >= model.accessors.size()) return -1;
  return static_cast<int64_t>(model.accessors[static_cast<size_t>(accessor)].count);
}

bool LoadGlbFromMemory(tinygltf::TinyGLTF& loader, tinygltf::Model& model, std::string& err,
                       std::string& warn, const uint8_t* bytes, size_t size,
                       const std::string& folder) {
  // The loader takes the length as unsigned int; without this test 4294967296 bytes would be
  // passed as 0.
  if (size > std::numeric_limits<unsigned int>::max()) {
    err = "it is too large for a binary glTF file";
    return false;
  }
  try {
    return loader.LoadBinaryFromMemory(&model, &err, &warn, bytes, static_cast<unsigned int>(size),
                                       folder);
  } catch (const std::exception& e) {
    // The exception may have left the model partly filled, so it is replaced by an empty one.
    model = tinygltf::Model();
    err = std::string("it could not be read: ") + e.what();
    return false;
  }
}

bool ReadGlbIndices(const tinygltf::Model& model, int accessor, std::vector<uint32_t>& out,
                    std::string& why) {
  Span s;
  if (!Locate(model, accessor, 1, s, why)) return false;
  // Replaces what `out` held. After a refusal in the loop below it may already have its new size,
  // so its contents count only when the result is true.
  out.resize(s.count);
  for (size_t i = 0; i < s.count; ++i) {
    const uint8_t* p = s.first + i * s.stride;
    switch (s.componentType) {
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: out[i] = *p; break;
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
        uint16_t v;
        // Copied rather than read through a cast pointer, since offset and stride may leave the
        // value unaligned.
        std::memcpy(&v, p, 2);
        out[i] = v;
        break;
      }
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: std::memcpy(&out[i], p, 4); break;
      default: why = "indices that are not unsigned integers"; return false;
    }
  }
  return true;
}

bool ReadGlbFloats(const tinygltf::Model& model, int accessor, int components,
                   std::vector<float>& out, std::string& why) {
  Span s;
  if (!Locate(model, accessor, components, s, why)) return false;
  if (s.componentType != TINYGLTF_COMPONENT_TYPE_FLOAT) {
    why = "accessor " + std::to_string(accessor) + " that does not hold floats";
    return false;
  }
  // Earlier contents stay in front, so calls can gather several accessors in one vector. With 6
  // floats present and 3 components, element 1 lands at 6 + 3 = 9. A refusal comes before this
  // point and leaves `out` untouched.
  const size_t start = out.size();
  out.resize(start + s.count * static_cast<size_t>(components));
  for (size_t i = 0; i < s.count; ++i)
    std::memcpy(&out[start + i * static_cast<size_t>(components)], s.first + i * s.stride,
                4 * static_cast<size_t>(components));
  return true;
}

bool ReadGlbColors(const tinygltf::Model& model, int accessor, std::vector<uint8_t>& out,
                   std::string& why) {
  Span s;
  if (!Locate(model, accessor, 3, s, why)) return false;
  if (s.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE &&
      s.componentType != TINYGLTF_COMPONENT_TYPE_FLOAT) {
    why = "colours that are neither bytes nor floats";
    return false;
  }
  // Unlike ReadGlbFloats, this replaces the contents of `out` instead of appending.
  out.resize(s.count * 3);
  for (size_t i = 0; i < s.count; ++i) {
    const uint8_t* p = s.first + i * s.stride;
    for (int c = 0; c < 3; ++c) {
      if (s.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE) {
        out[3 * i + c] = p[c];
      } else {
        float v;
        std::memcpy(&v, p + 4 * c, 4);
        // 0.5 gives 127.5 and is cut to 127. NaN and both infinities become 0, so positive
        // infinity does not end up as 255.
        const float b = std::isfinite(v) ? std::trunc(v * 255.0f) : 0.0f;
        // The clamp has to come before the cast, because converting a float outside the range of
        // uint8_t is undefined; 1.2 gives 306 and is stored as 255.
        out[3 * i + c] = static_cast<uint8_t>(b < 0 ? 0 : b > 255 ? 255 : b);
      }
    }
  }
  return true;
}

}  // namespace MeshImport
