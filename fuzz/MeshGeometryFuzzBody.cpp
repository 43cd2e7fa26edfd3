/*
 * Decodes the input as a mesh geometry file and reads the first float of the vertex behind each
 * accepted index, so an index out of range turns into a bad memory access that a sanitizer can
 * see.
 */
#include <string>

#include "Foundation/MeshSet/internal/GeometryFileCodec.h"
#include "FuzzBodies.h"

namespace VelmoraFuzz {

void MeshGeometryOneInput(const uint8_t* data, size_t size) {
  MeshGeometryFile::Decoded decoded;
  std::string why;
  if (!MeshGeometryFile::Read(reinterpret_cast<const char*>(data), size, decoded, why)) return;
  // Touch what was accepted: every index must name a vertex.
  float sum = 0.0f;
  const size_t stride = static_cast<size_t>(decoded.stride);
  auto vertex = [&](size_t i) { sum += decoded.vertices[i * stride]; };
  for (uint16_t i : decoded.indices16) vertex(i);
  // A negative index would wrap to a huge size_t here.
  for (int32_t i : decoded.indices32) vertex(static_cast<size_t>(i));
  volatile float keep = sum;
  (void)keep;
}

}  // namespace VelmoraFuzz
