#pragma once
// The 3-D texture record of every brick and mask texture of a volume: a tag
// (the octree driver keeps the frame of the data there), the size and a
// shared GL 3-D texture. Copies share the texture. A size of 4 x 4 x 4 marks
// the empty placeholder: IsValid is false exactly then.
//
// Engine thread only (GL context current).

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

#include "Foundation/Voxels/Raster.h"
#include "SBFramework/SBTexture/SBTexture.h"

// Internal format, format and type of one raster data type.
struct TextureFormat {
  uint32_t internalFormat;
  uint32_t format;
  uint32_t type;
};
// Types outside 0..19 are treated as 8-bit one-channel data. 32-bit integer
// samples are integer textures (GL_R32UI ... with the *_INTEGER formats):
// only those accept unsigned 32-bit values unconverted.
TextureFormat GetTextureFormat(int dataType);

class VolumeTexture {
 public:
  VolumeTexture() = default;

  // A new GL 3-D texture holding the shared placeholder.
  void Init();
  // The placeholder without a GL texture of its own yet: one is made by the
  // first upload. The octree driver keeps one per node, which would be
  // hundreds of thousands of GL objects if each had its own from the start.
  void InitDeferred();
  // The placeholder without a GL texture, with `bytes` counted as held on
  // the GPU from now on: for a texture whose upload waits for its first
  // draw while the budgets must see it from the start. The first upload
  // counts its own bytes in place of these (nothing is counted without GL).
  void InitReserved(int64_t bytes);
  // Size = raster size; swizzle by channel count; nearest filtering, clamped
  // to edge. Unpack alignment 4 during the transfer; a previous alignment
  // other than 1 is restored.
  void Upload(const Raster& raster);
  // Upload of each pair's raster into its record. Where a shared upload
  // context runs (SB::GL::UploadContext), the records that need new storage
  // get immutable storage made here and on the upload thread at the same
  // time, each thread taking the next texture as it comes to it (all here
  // when the upload thread has not yet finished its previous job); the
  // rest, and everything without that context, go through Upload one by
  // one. Returns when every texture may be drawn.
  static void UploadTogether(const std::vector<std::pair<VolumeTexture*, Raster>>& uploads);
  // The raster's bytes as one 8-bit channel, x widened by the bytes per voxel.
  void UploadBytes(const Raster& raster);
  // The placeholder again (size 4 x 4 x 4). A record whose storage is
  // immutable (made by UploadTogether) takes a new GL texture for it, so
  // copies made before keep the old one until they go.
  void Release();
  // A brick of the placeholder's size (a volume of at most 4 voxels a side)
  // would pass for the placeholder and never be drawn: it goes up doubled
  // (8 x 8 x 8, each voxel repeated), which nearest sampling reads the same.
  // Any other raster is returned as it is.
  static Raster Drawable(const Raster& brick);
  void Bind(int unit) const;
  void Unbind() const;
  bool IsValid() const { return m_texture != nullptr && m_size != glm::ivec3(4, 4, 4); }
  bool HasTexture() const { return m_texture != nullptr; }
  uint32_t GetName() const;
  const glm::ivec3& GetSize() const { return m_size; }
  // The GL internal format of the texture's storage (GL_R16, ...); 0 before
  // the first upload.
  uint32_t GetInternalFormat() const { return m_internalFormat; }
  int32_t GetTag() const { return m_tag; }
  void SetTag(int32_t tag) { m_tag = tag; }
  const std::shared_ptr<SB::Texture3D>& GetTexture() const { return m_texture; }
  // Bytes held on the GPU by this record's texture (0 for the placeholder).
  int64_t GetBytes() const { return m_bytes; }

 private:
  // Whether the texture bound to GL_TEXTURE_3D holds level-0 storage of this
  // size and format.
  static bool HoldsStorage(const TextureFormat& format, const glm::ivec3& size);
  void Specify(const TextureFormat& format, const glm::ivec3& size, int channels,
               const void* data, int64_t bytes);

  int32_t m_tag = 0;
  glm::ivec3 m_size{0, 0, 0};
  uint32_t m_internalFormat = 0;
  std::shared_ptr<SB::Texture3D> m_texture;
  // Shared with copies so that the accounting follows the GL texture.
  std::shared_ptr<int64_t> m_accounted;
  int64_t m_bytes = 0;
};
