#include "Foundation/Voxels/Octree/VolumeTexture.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "platform/SBGL.h"
#include "platform/UploadContext.h"
#include "platform/VideoMemory.h"

namespace {

const Raster& Placeholder() {
  // Four 8-bit channels, 4 x 4 x 4, made once.
  static const Raster placeholder = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(4, 4, 4));
  return placeholder;
}

// Keeps the process-wide count of texture bytes in step with the GL texture
// of a record and its copies.
std::shared_ptr<int64_t> MakeAccount() {
  return std::shared_ptr<int64_t>(new int64_t(0), [](int64_t* held) {
    SB::VideoMemory::AddTextureBytes(-*held);
    delete held;
  });
}

void SwizzleFor(int channels, GLint swizzle[4]) {
  const GLint one[4] = {GL_RED, GL_RED, GL_RED, GL_ZERO};
  const GLint two[4] = {GL_RED, GL_GREEN, GL_ZERO, GL_ZERO};
  const GLint three[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ZERO};
  const GLint four[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
  const GLint* chosen = channels >= 4 ? four : channels == 3 ? three : channels == 2 ? two : one;
  std::copy(chosen, chosen + 4, swizzle);
}

// Sampling state of a brick texture, on whichever context binds it.
// Sampling without mipmaps is set before the storage is: a driver that sees
// the default (mipmapped) filter allocates a whole mipmap chain, then
// copies the image into single-level storage when it is first drawn.
void SetSampling(int channels) {
  GLint swizzle[4];
  SwizzleFor(channels, swizzle);
  glTexParameteriv(GL_TEXTURE_3D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
}

// New single-level immutable storage for the texture bound to GL_TEXTURE_3D,
// filled with `data`. Immutable storage, not glTexImage3D: drivers that
// share texture objects between contexts may hold one lock across a whole
// glTexImage3D, zero-fill included, so two contexts doing that take turns.
void MakeStorage(const TextureFormat& format, const glm::ivec3& size, int channels,
                 const void* data) {
  SetSampling(channels);
  GLint previousAlignment = 4;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &previousAlignment);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexStorage3D(GL_TEXTURE_3D, 1, format.internalFormat, size.x, size.y, size.z);
  glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, 0, size.x, size.y, size.z, format.format, format.type,
                  data);
  if (previousAlignment != 4) glPixelStorei(GL_UNPACK_ALIGNMENT, previousAlignment);
}

}  // namespace

TextureFormat GetTextureFormat(int dataType) {
  switch (dataType) {
    case 1: return {GL_R16, GL_RED, GL_UNSIGNED_SHORT};
    case 2: return {GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT};
    case 3: return {GL_RG8, GL_RG, GL_UNSIGNED_BYTE};
    case 4: return {GL_RG16, GL_RG, GL_UNSIGNED_SHORT};
    case 5: return {GL_RG32UI, GL_RG_INTEGER, GL_UNSIGNED_INT};
    case 6: return {GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE};
    case 7: return {GL_RGB16, GL_RGB, GL_UNSIGNED_SHORT};
    case 8: return {GL_RGB32UI, GL_RGB_INTEGER, GL_UNSIGNED_INT};
    case 9: return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
    case 10: return {GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT};
    case 11: return {GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT};
    case 12: return {GL_R32F, GL_RED, GL_FLOAT};
    case 13: return {GL_RG32F, GL_RG, GL_FLOAT};
    case 14: return {GL_RGB32F, GL_RGB, GL_FLOAT};
    case 15: return {GL_RGBA32F, GL_RGBA, GL_FLOAT};
    case 16: return {GL_R16F, GL_RED, GL_HALF_FLOAT};
    case 17: return {GL_RG16F, GL_RG, GL_HALF_FLOAT};
    case 18: return {GL_RGB16F, GL_RGB, GL_HALF_FLOAT};
    case 19: return {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT};
    default: return {GL_R8, GL_RED, GL_UNSIGNED_BYTE};
  }
}

void VolumeTexture::Init() {
  m_texture = SB::Texture3D::Create();
  m_accounted = MakeAccount();
  m_bytes = 0;
  Upload(Placeholder());
}

void VolumeTexture::InitDeferred() {
  m_texture.reset();
  m_accounted.reset();
  m_bytes = 0;
  m_size = glm::ivec3(4, 4, 4);
  m_internalFormat = 0;
}

void VolumeTexture::InitReserved(int64_t bytes) {
  InitDeferred();
  if (!SB::GL::EntryPointsLoaded()) return;
  // Dropped by the first upload, which makes its own account.
  m_accounted = MakeAccount();
  SB::VideoMemory::AddTextureBytes(bytes);
  *m_accounted = bytes;
}

uint32_t VolumeTexture::GetName() const {
  return m_texture ? m_texture->GetName() : SB::Texture::kNoName;
}

void VolumeTexture::Bind(int unit) const {
  if (m_texture) m_texture->Bind(unit);
}

void VolumeTexture::Unbind() const {
  if (m_texture) m_texture->Unbind();
}

void VolumeTexture::Specify(const TextureFormat& format, const glm::ivec3& size, int channels,
                            const void* data, int64_t bytes) {
  if (!SB::GL::EntryPointsLoaded()) return;  // the context is gone
  if (!m_texture) {
    m_texture = SB::Texture3D::Create();
    m_accounted = MakeAccount();
  }
  m_size = size;
  m_internalFormat = format.internalFormat;
  m_texture->Bind(0);
  GLint immutable = GL_FALSE;
  glGetTexParameteriv(GL_TEXTURE_3D, GL_TEXTURE_IMMUTABLE_FORMAT, &immutable);
  if (immutable == GL_TRUE && !HoldsStorage(format, size)) {
    // Immutable storage cannot be replaced: a new texture takes the new
    // storage, and the old one goes with its last copy.
    m_texture->Unbind();
    m_texture = SB::Texture3D::Create();
    m_accounted = MakeAccount();
    m_texture->Bind(0);
  }
  SetSampling(channels);
  GLint previousAlignment = 4;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &previousAlignment);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  // A texture that already holds storage of this size and format (the
  // brick of another frame at the same node) takes the new voxels in place:
  // re-specifying it would free and allocate the storage again, which
  // drivers zero-fill and fault in page by page, several times the cost of
  // the copy itself.
  if (data != nullptr && HoldsStorage(format, size)) {
    glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, 0, size.x, size.y, size.z, format.format, format.type,
                    data);
  } else {
    glTexImage3D(GL_TEXTURE_3D, 0, static_cast<GLint>(format.internalFormat), size.x, size.y,
                 size.z, 0, format.format, format.type, data);
  }
  if (previousAlignment != 1) glPixelStorei(GL_UNPACK_ALIGNMENT, previousAlignment);
  m_texture->Unbind();
  const int64_t counted = size == glm::ivec3(4, 4, 4) ? 0 : bytes;
  if (m_accounted) {
    SB::VideoMemory::AddTextureBytes(counted - *m_accounted);
    *m_accounted = counted;
  }
  m_bytes = counted;
}

bool VolumeTexture::HoldsStorage(const TextureFormat& format, const glm::ivec3& size) {
  GLint held[4] = {0, 0, 0, 0};
  glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, GL_TEXTURE_WIDTH, &held[0]);
  glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, GL_TEXTURE_HEIGHT, &held[1]);
  glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, GL_TEXTURE_DEPTH, &held[2]);
  glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, GL_TEXTURE_INTERNAL_FORMAT, &held[3]);
  return held[0] == size.x && held[1] == size.y && held[2] == size.z &&
         static_cast<uint32_t>(held[3]) == format.internalFormat;
}

void VolumeTexture::UploadTogether(const std::vector<std::pair<VolumeTexture*, Raster>>& uploads) {
  struct Fresh {
    VolumeTexture* record;
    const Raster* raster;
    TextureFormat format;
    GLuint name;
  };
  // The textures of one pass, which the engine's thread and the upload
  // thread take one at a time until none is left. Shared with the posted
  // job, which may run after this call has returned: by then every texture
  // has been taken, and the job takes none.
  struct Pass {
    std::vector<Fresh> fresh;
    std::atomic<size_t> next{0};
    // How many the upload thread made, set once its GL work has completed;
    // -1 until then.
    std::atomic<int64_t> finished{-1};
  };
  auto pass = std::make_shared<Pass>();
  std::vector<Fresh>& fresh = pass->fresh;
  const bool shared = SB::GL::EntryPointsLoaded() && SB::GL::UploadContext::Running();
  for (const auto& [record, raster] : uploads) {
    if (!raster.Valid()) continue;
    const TextureFormat format = GetTextureFormat(raster.GetDataType());
    bool inPlace = !shared;
    if (!inPlace && record->m_texture) {
      // Storage of this size and format already there takes the voxels in
      // place, as Upload does.
      record->m_texture->Bind(0);
      inPlace = HoldsStorage(format, raster.GetSize());
      record->m_texture->Unbind();
    }
    if (inPlace) {
      record->Upload(raster);
      continue;
    }
    record->m_texture = SB::Texture3D::Create();
    record->m_accounted = MakeAccount();
    fresh.push_back({record, &raster, format, record->m_texture->GetName()});
  }
  if (fresh.empty()) return;
  auto make = [](const Fresh& item) {
    glBindTexture(GL_TEXTURE_3D, item.name);
    MakeStorage(item.format, item.raster->GetSize(),
                Raster::GetChannelCount(item.raster->GetDataType()), item.raster->GetData());
    glBindTexture(GL_TEXTURE_3D, 0);
  };
  // The textures go to whichever thread comes for them first, so the engine's
  // thread never waits for one that has not yet woken: a busy machine can
  // leave a sleeping thread unscheduled for milliseconds, many times what a
  // pass of small textures takes. A pass of one texture is not handed over.
  bool posted = false;
  if (fresh.size() > 1) {
    posted = SB::GL::UploadContext::TryPost([pass, make] {
      int64_t made = 0;
      for (size_t i = pass->next.fetch_add(1); i < pass->fresh.size();
           i = pass->next.fetch_add(1)) {
        make(pass->fresh[i]);
        ++made;
      }
      // The engine's context may draw them once the commands that filled
      // them have completed.
      if (made > 0) glFinish();
      pass->finished.store(made, std::memory_order_release);
    });
  }
  glActiveTexture(GL_TEXTURE0);
  int64_t mine = 0;
  for (size_t i = pass->next.fetch_add(1); i < fresh.size(); i = pass->next.fetch_add(1)) {
    make(fresh[i]);
    ++mine;
  }
  const int64_t theirs = static_cast<int64_t>(fresh.size()) - mine;
  if (posted && theirs > 0) {
    // At most the one texture the upload thread is making is left, and its
    // glFinish: not worth putting this thread to sleep for.
    while (pass->finished.load(std::memory_order_acquire) != theirs) std::this_thread::yield();
  }
  for (const Fresh& item : fresh) {
    VolumeTexture& record = *item.record;
    record.m_size = item.raster->GetSize();
    record.m_internalFormat = item.format.internalFormat;
    const int64_t bytes = static_cast<int64_t>(item.raster->GetDataSize());
    SB::VideoMemory::AddTextureBytes(bytes - *record.m_accounted);
    *record.m_accounted = bytes;
    record.m_bytes = bytes;
  }
}

void VolumeTexture::Upload(const Raster& raster) {
  if (!raster.Valid()) return;
  const int type = raster.GetDataType();
  Specify(GetTextureFormat(type), raster.GetSize(), Raster::GetChannelCount(raster.GetDataType()),
          raster.GetData(), static_cast<int64_t>(raster.GetDataSize()));
}

void VolumeTexture::UploadBytes(const Raster& raster) {
  if (!raster.Valid()) return;
  glm::ivec3 size = raster.GetSize();
  size.x *= raster.GetBytesPerVoxel();
  Specify({GL_R8, GL_RED, GL_UNSIGNED_BYTE}, size, 1, raster.GetData(),
          static_cast<int64_t>(raster.GetDataSize()));
}

Raster VolumeTexture::Drawable(const Raster& brick) {
  if (!brick.Valid() || brick.GetSize() != glm::ivec3(4, 4, 4)) return brick;
  return brick.Resize(glm::ivec3(8, 8, 8), true);
}

void VolumeTexture::Release() {
  if (!m_texture) {
    m_size = glm::ivec3(4, 4, 4);
    m_internalFormat = 0;
    return;
  }
  Upload(Placeholder());
}
