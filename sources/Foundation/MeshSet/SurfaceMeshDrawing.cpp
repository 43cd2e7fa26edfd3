// A surface mesh from its stored record, its material texture, its drawing
// and its ray picks.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <lz4.h>

#include "Foundation/MeshSet/SurfaceMesh.h"
#include "Foundation/MeshSet/internal/GeometryFileCodec.h"
#include "Foundation/Voxels/Raster.h"
#include "ProjectFileIO/ProjectMeta/MeshRecords.h"
#include "SBFramework/RenderStatistics.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBShader/SBShader.h"
#include "SBFramework/SBTexture/SBTexture.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "platform/SBGL.h"

// Turns a stored mesh record into checked vertex and index arrays, builds the material texture,
// answers ray queries and draws the result. The constructor decodes first and fills the GPU
// buffers only when decoding succeeded, so a refused or cancelled record leaves nothing to draw.
// Drawing goes one of two ways: at once through a shader, or recorded as indirect commands grouped
// into runs that are issued later. Both ways compare the material flags with the uploaded stride,
// because the flags can be taken over from another mesh.
SurfaceMesh::SurfaceMesh(MeshGeometryRecord record, std::string name, const bool& cancelled)
    : m_name(std::move(name)), m_temporary(false) {
  if (!DecodeRecord(std::move(record), cancelled) || cancelled) return;
  UpdateGeometryBuffers(false);
}

// Cancellation is looked at between the costly steps and returns false without setting
// m_loadFailed; only damaged data goes through refuse. An array reaches its member only after it
// has decompressed in full.
bool SurfaceMesh::DecodeRecord(MeshGeometryRecord record, const bool& cancelled) {
  const float box[6] = {record.m_boxMin.x, record.m_boxMin.y, record.m_boxMin.z,
                        record.m_boxMax.x, record.m_boxMax.y, record.m_boxMax.z};
  std::string why;
  // Also undoes partial progress: the vertices may already be stored and counted when the indices
  // turn out bad, so arrays and counts are dropped together.
  auto refuse = [&](const std::string& reason) {
    m_loadFailed = true;
    m_failureMessage =
        "Mesh \"" + m_name + "\" is not drawn: its stored record is damaged (" + reason + ").";
    // The message goes in as an argument, not as the format, because the mesh name in it may
    // contain a percent sign.
    Print(LOG_ERROR, "%s", m_failureMessage.c_str());
    ReleaseCpuArrays();
    m_vertexCount = 0;
    m_indexCount = 0;
  };
  // Every size is checked before anything is allocated for it, so that a
  // hostile record can neither exhaust memory nor make the decoder write
  // past an array.
  if (!MeshGeometryFile::CheckSizes(record.m_vertexStride, record.m_vertexByteCount,
                                    record.m_vertexData.size(), record.m_bytesPerIndex,
                                    record.m_indexByteCount, record.m_indexData.size(), box, why)) {
    refuse(why);
    return false;
  }
  m_stride = record.m_vertexStride;
  m_arrayStride = m_stride;
  m_hasColors = StrideHasColors(m_stride);
  m_hasTextureCoordinates = StrideHasTextureCoordinates(m_stride);
  SetBoundingBox(record.m_boxMin, record.m_boxMax);
  // The stride counts 4-byte words, not bytes: with a stride of 7, 2800 bytes make 2800 / 28 = 100
  // vertices.
  const int32_t vertexCount = record.m_vertexByteCount / (m_stride * 4);
  const size_t vertexBytes = static_cast<size_t>(record.m_vertexByteCount);
  const size_t indexBytes = static_cast<size_t>(record.m_indexByteCount);

  if (cancelled) return false;
  std::unique_ptr<float[]> vertices(new float[vertexBytes / 4]);
  if (!MeshGeometryFile::Decompress(record.m_vertexData.data(), record.m_vertexData.size(),
                                    vertices.get(), vertexBytes)) {
    refuse("the vertex data do not decode to " + std::to_string(vertexBytes) + " bytes");
    return false;
  }
  m_vertices = std::move(vertices);
  m_vertexCount = vertexCount;
  // The compressed vertices are no longer needed; the indices may be large
  // too, so the memory goes back before they are decoded.
  std::vector<char>().swap(record.m_vertexData);

  if (cancelled) return false;
  const uint32_t n = static_cast<uint32_t>(vertexCount);
  bool inRange = true;
  const int32_t indexCount = record.m_indexByteCount / record.m_bytesPerIndex;
  if (record.m_bytesPerIndex == 2) {
    std::unique_ptr<uint16_t[]> indices(new uint16_t[static_cast<size_t>(indexCount)]);
    if (!MeshGeometryFile::Decompress(record.m_indexData.data(), record.m_indexData.size(),
                                      indices.get(), indexBytes)) {
      refuse("the index data do not decode to " + std::to_string(indexBytes) + " bytes");
      return false;
    }
    uint32_t largest = 0;
    for (int32_t i = 0; i < indexCount; ++i) largest = std::max<uint32_t>(largest, indices[i]);
    // One comparison with the largest index covers the whole list: for 100 vertices 99 passes and
    // 100 is refused. An empty list passes even when there are no vertices, where 0 < 0 would
    // fail.
    inRange = indexCount == 0 || largest < n;
    m_indices16 = std::move(indices);
  } else {
    std::unique_ptr<int32_t[]> indices(new int32_t[static_cast<size_t>(indexCount)]);
    if (!MeshGeometryFile::Decompress(record.m_indexData.data(), record.m_indexData.size(),
                                      indices.get(), indexBytes)) {
      refuse("the index data do not decode to " + std::to_string(indexBytes) + " bytes");
      return false;
    }
    uint32_t largest = 0;
    // The cast to unsigned makes a negative index fail the same test: -1 becomes 4294967295, which
    // no vertex count reaches.
    for (int32_t i = 0; i < indexCount; ++i)
      largest = std::max(largest, static_cast<uint32_t>(indices[i]));
    inRange = indexCount == 0 || largest < n;
    m_indices32 = std::move(indices);
  }
  if (!inRange) {
    refuse("an index is not below the vertex count " + std::to_string(vertexCount));
    return false;
  }
  m_indexCount = indexCount;
  return true;
}

// The largest float stands for a miss as well as for a mesh without collision data, so callers can
// take the minimum over several meshes. It is returned explicitly on a miss, whatever the ray cast
// left in distance.
float SurfaceMesh::RayDistance(const glm::vec3& origin, const glm::vec3& direction) const {
  float distance = std::numeric_limits<float>::max();
  const SB::CollisionMesh* collision = Collision();
  if (!collision) return distance;
  int count = 0;
  if (!SB::RayCastMesh(*collision, origin, direction, distance, count))
    return std::numeric_limits<float>::max();
  return distance;
}

float SurfaceMesh::IntersectRay(const glm::vec3& origin, const glm::vec3& direction) const {
  float distance = std::numeric_limits<float>::max();
  const SB::CollisionMesh* collision = Collision();
  if (!collision || !SB::RayCastMeshNearest(*collision, origin, direction, distance))
    return std::numeric_limits<float>::max();
  return distance;
}

// The limit is passed on as a double, without rounding, while the distance comes back as a float.
// The largest float means that no hit was accepted or that there is no collision data.
float SurfaceMesh::IntersectRayBelow(const glm::vec3& origin, const glm::vec3& direction,
                                     double limit) const {
  float distance = std::numeric_limits<float>::max();
  const SB::CollisionMesh* collision = Collision();
  if (!collision || !SB::RayCastMeshNearestBelow(*collision, origin, direction, limit, distance))
    return std::numeric_limits<float>::max();
  return distance;
}

// Shares the textures themselves, not copies of their pixels, and takes the flags along while the
// geometry stays this mesh's own. A later CreateTexture on the other mesh is not followed here. A
// null pointer or the mesh itself changes nothing.
void SurfaceMesh::ShareMaterial(std::shared_ptr<SurfaceMesh> other) {
  if (!other || other.get() == this) return;
  m_materialCount = other->m_materialCount;
  m_materialTexture = other->m_materialTexture;
  m_fallbackTexture = other->m_fallbackTexture;
  m_hasColors = other->m_hasColors;
  m_hasTextureCoordinates = other->m_hasTextureCoordinates;
}

// Checks the format, size and byte counts and unpacks the pixels before it creates a texture.
// False means the mesh is drawn without material. Success leaves m_hasTextureCoordinates as it
// was, so a mesh without coordinates still samples nothing.
bool SurfaceMesh::CreateTexture(MeshMaterialRecord material) {
  if (material.m_textureBlob.empty()) {
    Print(LOG_INFO, "texture image not found, rendering without material");
    m_hasTextureCoordinates = false;
    return false;
  }
  // Clears both textures, the count and the coordinate flag, so that no earlier material stays in
  // use, and returns false so that a check can end with "return refuse(...)".
  auto refuse = [&](const std::string& why) {
    Print(LOG_ERROR, "Mesh \"%s\" is drawn without material: its material image %s.",
          m_name.c_str(), why.c_str());
    m_materialTexture.reset();
    m_fallbackTexture.reset();
    m_materialCount = 0;
    m_hasTextureCoordinates = false;
    return false;
  };
  Print(LOG_INFO, "creating texture image for %s", m_name.c_str());
  const glm::ivec3 size = material.m_size;
  int bytesPerTexel = 0;
  GLenum internalFormat = 0, format = 0, type = 0;
  // The 8-bit formats are stored as sRGB, which the GPU converts to linear when sampling; the
  // 16-bit ones are sampled as they are.
  switch (material.m_pixelFormat) {
    case Raster::RGB8:
      bytesPerTexel = 3, internalFormat = GL_SRGB8, format = GL_RGB, type = GL_UNSIGNED_BYTE;
      break;
    case Raster::RGB16:
      bytesPerTexel = 6, internalFormat = GL_RGB16, format = GL_RGB, type = GL_UNSIGNED_SHORT;
      break;
    case Raster::RGBA8:
      bytesPerTexel = 4, internalFormat = GL_SRGB8_ALPHA8, format = GL_RGBA,
      type = GL_UNSIGNED_BYTE;
      break;
    case Raster::RGBA16:
      bytesPerTexel = 8, internalFormat = GL_RGBA16, format = GL_RGBA, type = GL_UNSIGNED_SHORT;
      break;
    default: break;
  }
  if (bytesPerTexel == 0) {
    // Images the material texture cannot hold are drawn with noise rather
    // than not at all.
    if (!SB::GL::EntryPointsLoaded()) return refuse("cannot be made a texture without OpenGL");
    // BindMaterial prefers the material texture, so an old one has to go before the noise can
    // show.
    m_materialTexture.reset();
    m_fallbackTexture = SB::TextureManager::GetInstance().GetNoiseTexture();
    m_materialCount = 1;
    return true;
  }
  if (size.x <= 0 || size.y <= 0 || size.z <= 0 || size.z > 256) {
    return refuse("has the size " + std::to_string(size.x) + " x " + std::to_string(size.y) +
                  " x " + std::to_string(size.z));
  }
  // Rows come tightly packed, or padded to 4 bytes as a raster keeps them
  // (which is how an imported texture whose rows are not a multiple of 4
  // bytes long is saved).
  const uint64_t tight = static_cast<uint64_t>(size.x) * static_cast<uint64_t>(bytesPerTexel);
  // For RGB8 at width 5 a row is 15 bytes tight and 16 padded; with 4 rows and 2 layers that is
  // 120 or 128 bytes, and the raw size tells which. At width 4 both are 12 and the rows count as
  // tight.
  const uint64_t padded = (tight + 3) / 4 * 4;
  const uint64_t planes = static_cast<uint64_t>(size.y) * static_cast<uint64_t>(size.z);
  const bool paddedRows = material.m_rawSize >= 0 && tight != padded &&
                          static_cast<uint64_t>(material.m_rawSize) == padded * planes;
  const uint64_t expected = (paddedRows ? padded : tight) * planes;
  // The sign is tested before the cast, which would turn a negative size into a huge one.
  if (material.m_rawSize < 0 || static_cast<uint64_t>(material.m_rawSize) != expected) {
    return refuse("holds " + std::to_string(material.m_rawSize) + " bytes where its size needs " +
                  std::to_string(expected));
  }
  std::vector<uint8_t> pixels;
  // A compressed size of -1 marks pixels stored raw; any other value must equal the length of the
  // blob.
  if (material.m_compressedSize == -1) {
    if (material.m_textureBlob.size() != expected)
      return refuse("is stored raw in " + std::to_string(material.m_textureBlob.size()) +
                    " bytes where its size needs " + std::to_string(expected));
    pixels = std::move(material.m_textureBlob);
    Print(LOG_INFO, "texture image loaded");
  } else {
    if (material.m_compressedSize < 0 ||
        static_cast<size_t>(material.m_compressedSize) != material.m_textureBlob.size())
      return refuse("claims a block of " + std::to_string(material.m_compressedSize) +
                    " bytes but holds " + std::to_string(material.m_textureBlob.size()));
    pixels.resize(static_cast<size_t>(expected));
    if (!MeshGeometryFile::Decompress(reinterpret_cast<const char*>(material.m_textureBlob.data()),
                                      material.m_textureBlob.size(), pixels.data(), pixels.size()))
      return refuse("does not decompress to " + std::to_string(expected) + " bytes");
    Print(LOG_INFO, "texture image decompressed");
  }
  std::vector<uint8_t>().swap(material.m_textureBlob);
  if (!SB::GL::EntryPointsLoaded()) return refuse("cannot be made a texture without OpenGL");
  m_fallbackTexture.reset();
  m_materialTexture = SB::Texture3D::Create();
  m_materialTexture->Bind(0);
  // With alignment 4, tight 15-byte rows would be read 16 bytes apart, which skews the image and
  // runs past the end of the pixels.
  glPixelStorei(GL_UNPACK_ALIGNMENT, paddedRows ? 4 : 1);
  glTexImage3D(GL_TEXTURE_3D, 0, static_cast<GLint>(internalFormat), size.x, size.y, size.z, 0,
               format, type, pixels.data());
  // This setting belongs to the whole context, so GL's default of 4 is put back for other uploads.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  // The default minifying filter expects mipmaps; with only level 0 uploaded the texture would be
  // incomplete.
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  m_materialTexture->Unbind();
  // The depth of the 3D texture is the number of materials, one per layer; Render passes it on as
  // u_mtlCount.
  m_materialCount = size.z;
  Print(LOG_INFO, "texture created");
  return true;
}

// Draws at once. The shader must be in use before its uniform is set, and the buffers bound before
// the attribute pointers, which remember the vertex buffer bound at that moment.
void SurfaceMesh::Render(const SB::Shader* shader) {
  if (!shader || m_gpuBuffers.GetVertexBuffer() == 0 || m_gpuBuffers.GetIndexCount() == 0) return;
  shader->Use();
  if (const int location = shader->GetUniform("u_mtlCount").location; location != -1)
    glUniform1f(location, static_cast<float>(m_materialCount));
  m_gpuBuffers.Bind();
  const GLsizei stride = static_cast<GLsizei>(m_gpuBuffers.GetStride());
  // Offsets from the start of the shared buffer: the draw's base vertex
  // reaches the slice.
  GLuint enabled[4];
  int enabledCount = 0;
  // Skips attributes the shader lacks and notes the enabled ones for switching off after the draw.
  // The array of four suffices because feed is called at most four times.
  auto feed = [&](SB::Shader::StandardSlot slot, GLint components, GLenum type, size_t offset) {
    const int location = shader->GetStandardLocation(slot);
    if (location < 0) return;
    glVertexAttribPointer(static_cast<GLuint>(location), components, type, GL_FALSE, stride,
                          reinterpret_cast<const void*>(offset));
    // A divisor of 0 advances the attribute per vertex, even if instanced drawing left another
    // value at this location.
    glVertexAttribDivisor(static_cast<GLuint>(location), 0);
    glEnableVertexAttribArray(static_cast<GLuint>(location));
    enabled[enabledCount++] = static_cast<GLuint>(location);
  };
  // The flags may come from another mesh's material (ShareMaterial); an
  // attribute the uploaded layout does not hold is not fed, so that the
  // drawing never reads past a vertex.
  const int words = stride / 4;
  const bool colors = m_hasColors && StrideHasColors(words);
  const bool coordinates = m_hasTextureCoordinates && StrideHasTextureCoordinates(words);
  feed(SB::Shader::A_POS, 3, GL_FLOAT, 0);
  // Not normalized: the shader receives the bytes as floats from -128 to 127, and the colors below
  // as 0 to 255.
  feed(SB::Shader::A_NORMAL, 4, GL_BYTE, 12);
  if (colors) feed(SB::Shader::A_COLOR, 3, GL_UNSIGNED_BYTE, 16);
  // Where the coordinates lie is the layout's matter, not the flags'.
  if (coordinates) feed(SB::Shader::A_UV, 2, GL_FLOAT, StrideHasColors(words) ? 20 : 16);
  const bool textured = BindMaterial(coordinates);
  m_gpuBuffers.Draw();
  if (textured) UnbindMaterial();
  // An attribute left enabled would still be read by later draws that do not feed it.
  for (int i = 0; i < enabledCount; ++i) glDisableVertexAttribArray(enabled[i]);
  m_gpuBuffers.Unbind();
}

bool SurfaceMesh::BindMaterial(bool coordinates) {
  // The material's layers, or the shared noise when the mesh has none; only
  // a mesh fed texture coordinates samples either.
  if (!coordinates) return false;
  if (m_materialTexture) {
    m_materialTexture->Bind(10);
    return true;
  }
  if (!m_fallbackTexture) return false;
  m_fallbackTexture->Bind(10);
  return true;
}

// Tests the textures in the same order as BindMaterial, so it releases the one that was bound.
void SurfaceMesh::UnbindMaterial() {
  if (m_materialTexture) {
    m_materialTexture->Unbind();
  } else if (m_fallbackTexture) {
    m_fallbackTexture->Unbind();
  }
}

// Draws nothing itself: it appends one indirect command and extends the last run or opens a new
// one. The slot becomes the command's base instance, by which per-instance data are found.
void SurfaceMesh::RenderInstance(InstanceVertexArray& array, uint32_t slot) {
  if (m_gpuBuffers.GetVertexBuffer() == 0 || m_gpuBuffers.GetIndexCount() == 0) return;
  // The same attributes as Render feeds: never one the uploaded layout does
  // not hold.
  const int32_t stride = m_gpuBuffers.GetStride();
  const int words = stride / 4;
  const bool colors = m_hasColors && StrideHasColors(words);
  const bool coordinates = m_hasTextureCoordinates && StrideHasTextureCoordinates(words);
  const bool wideOffset = StrideHasColors(words);
  // Bit 1 feeds colors, bit 2 feeds coordinates, bit 4 puts the coordinates at byte 20 instead of
  // 16. Vertices that hold colors which are not fed, but do feed coordinates, give 2 + 4 = 6.
  const int layout = (colors ? 1 : 0) | (coordinates ? 2 : 0) | (wideOffset ? 4 : 0);
  uint32_t texture = 0, target = 0;
  if (coordinates && m_materialTexture) {
    texture = m_materialTexture->GetName(), target = GL_TEXTURE_3D;
  } else if (coordinates && m_fallbackTexture) {
    texture = m_fallbackTexture->GetName(), target = GL_TEXTURE_2D;
  }
  const uint32_t vertexBuffer = m_gpuBuffers.GetVertexBuffer();
  const uint32_t indexBuffer = m_gpuBuffers.GetIndexBuffer();
  const uint32_t indexType = m_gpuBuffers.GetIndexType();
  // Only the last run is compared, which keeps the drawing order: meshes recorded as A, B, A with
  // different buffers make three runs.
  InstanceVertexArray::Run* run = array.runs.empty() ? nullptr : &array.runs.back();
  if (!run || run->vertexBuffer != vertexBuffer || run->indexBuffer != indexBuffer ||
      run->indexType != indexType || run->stride != stride || run->layout != layout ||
      run->texture != texture || run->textureTarget != target || run->blended != array.blended) {
    // The run starts at the command about to be added: with 5 commands recorded, first is 5 and
    // count goes from 0 to 1 below.
    array.runs.push_back({vertexBuffer, indexBuffer, indexType, stride, layout, texture, target,
                          array.blended, static_cast<uint32_t>(array.commands.size()), 0});
    // Fetched again because push_back may have moved the runs.
    run = &array.runs.back();
  }
  array.commands.push_back({static_cast<uint32_t>(m_gpuBuffers.GetIndexCount()), 1,
                            m_gpuBuffers.GetFirstIndex(), m_gpuBuffers.GetBaseVertex(), slot});
  ++run->count;
  RenderStatistics::Instance().AddTriangles(m_gpuBuffers.GetIndexCount() / 3);
}

// Leaves the layout member alone: it describes the attribute formats set in the vertex array
// object, which outlast the recorded commands.
void SurfaceMesh::InstanceVertexArray::Clear() {
  commands.clear();
  runs.clear();
  blended = false;
}

// Needs the commands already in the buffer bound for indirect drawing, with commandOffset as their
// byte offset there, and this vertex array bound: the calls that set it up go by name and do not
// bind it.
void SurfaceMesh::InstanceVertexArray::DrawRun(size_t index, uintptr_t commandOffset) {
  if (index >= runs.size() || runs[index].count == 0) return;
  const Run& run = runs[index];
  // Formats are set again only when the layout changes; runs that differ just in buffers or stride
  // need only the two buffer calls below.
  if (layout != run.layout) {
    auto format = [&](GLuint location, bool fed, GLint components, GLenum type, GLuint offset) {
      if (!fed) {
        glDisableVertexArrayAttrib(name, location);
        return;
      }
      glVertexArrayAttribFormat(name, location, components, type, GL_FALSE, offset);
      glVertexArrayAttribBinding(name, location, 0);
      glEnableVertexArrayAttrib(name, location);
    };
    format(kPositionLocation, true, 3, GL_FLOAT, 0);
    format(kNormalLocation, true, 4, GL_BYTE, 12);
    format(kColorLocation, (run.layout & 1) != 0, 3, GL_UNSIGNED_BYTE, 16);
    format(kTextureCoordinateLocation, (run.layout & 2) != 0, 2, GL_FLOAT,
           (run.layout & 4) != 0 ? 20 : 16);
    layout = run.layout;
  }
  // All attributes read from binding 0, so this one call redirects them to the run's vertices. The
  // offset stays 0 because each command's base vertex reaches its mesh.
  glVertexArrayVertexBuffer(name, 0, run.vertexBuffer, 0, run.stride);
  glVertexArrayElementBuffer(name, run.indexBuffer);
  if (run.texture != 0) {
    glActiveTexture(GL_TEXTURE10);
    glBindTexture(run.textureTarget, run.texture);
  }
  // A run with first 5 and count 3 starts 5 * sizeof(Command) bytes past commandOffset and issues
  // three draws in one call.
  glMultiDrawElementsIndirect(
      GL_TRIANGLES, run.indexType,
      reinterpret_cast<const void*>(commandOffset + run.first * sizeof(Command)),
      static_cast<GLsizei>(run.count), sizeof(Command));
  if (run.texture != 0) {
    glActiveTexture(GL_TEXTURE10);
    glBindTexture(run.textureTarget, 0);
  }
}
