/*
 * Finds texture files, has them parsed and uploads their images to GL. GetTexture looks in the
 * weak cache first and otherwise opens the file and passes it to LoadTexture, which gets the
 * bytes, runs PVR::Parse and hands the checked image to Upload. Upload sets the texture's size
 * last, and a width of 0 is how GetTexture recognises a failed load. The GL calls need a current
 * context.
 */
#include "SBFramework/SBTexture/SBTextureManager.h"

#include <vector>

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBTexture/SBPVR.h"
#include "platform/SBGL.h"

namespace SB {
namespace {

// internalFormat is how GL stores the texels, format is the channel order of the bytes sent. The
// sRGB choice changes only the first.
struct GLFormat {
  GLint internalFormat;
  GLenum format;
};

GLFormat FormatFor(PVR::Format format, bool srgb) {
  switch (format) {
    case PVR::Format::RGBA8: return {srgb ? GL_SRGB8_ALPHA8 : GL_RGBA8, GL_RGBA};
    case PVR::Format::RGB8: return {srgb ? GL_SRGB8 : GL_RGB8, GL_RGB};
    case PVR::Format::R8: return {GL_R8, GL_RED};  // no core sRGB single channel
  }
  return {GL_RGBA8, GL_RGBA};
}

void Upload(Texture& texture, const PVR::Image& image, bool srgb) {
  const GLFormat format = FormatFor(image.format, srgb);
  const bool cube = image.faces == 6;
  // Has to precede Bind, which chooses the target from this flag.
  texture.SetCubeMap(cube);
  texture.Bind(0);
  const GLenum target = cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
  GLint previousAlignment = 4;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &previousAlignment);
  // Rows are tightly packed. At GL's default alignment of 4, an RGB row 5 texels wide (15 bytes)
  // would be read as 16 and each later row would slip.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);

  // Files store the top row first; GL's row 0 is the bottom (t = 0), as for
  // frame-buffer textures. Storage for the whole chain is made at once and
  // each level is sent row by row in reverse order, so the picture is
  // flipped by the upload itself instead of by a copy of the file.
  if (!cube)
    glTexStorage2D(GL_TEXTURE_2D, static_cast<GLsizei>(image.mipLevels),
                   static_cast<GLenum>(format.internalFormat), static_cast<GLsizei>(image.width),
                   static_cast<GLsizei>(image.height));
  for (uint32_t level = 0; level < image.mipLevels; ++level) {
    const GLsizei width = static_cast<GLsizei>(image.LevelWidth(level));
    const GLsizei height = static_cast<GLsizei>(image.LevelHeight(level));
    if (cube) {
      // Cube faces are sent whole in file order, without the row flip that 2-D images get below.
      for (uint32_t face = 0; face < 6; ++face)
        glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, static_cast<GLint>(level),
                     format.internalFormat, width, height, 0, format.format, GL_UNSIGNED_BYTE,
                     image.LevelData(level, face));
      continue;
    }
    const size_t rowBytes = static_cast<size_t>(width) * PVR::BytesPerTexel(image.format);
    const uint8_t* source = image.LevelData(level, 0);
    // GL row 0 takes the last row of the file: at height 4, rows 0, 1, 2, 3 come from file rows 3,
    // 2, 1, 0.
    for (GLsizei row = 0; row < height; ++row)
      glTexSubImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), 0, row, width, 1, format.format,
                      GL_UNSIGNED_BYTE, source + static_cast<size_t>(height - 1 - row) * rowBytes);
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, previousAlignment);

  glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
  // A file may hold fewer levels than its size allows. Without this limit GL would expect a cube
  // map's chain to go down to 1 x 1 and treat the texture as incomplete.
  glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(image.mipLevels - 1));
  glTexParameteri(target, GL_TEXTURE_MIN_FILTER,
                  image.mipLevels > 1 ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  const GLint wrap = cube ? GL_CLAMP_TO_EDGE : GL_REPEAT;
  glTexParameteri(target, GL_TEXTURE_WRAP_S, wrap);
  glTexParameteri(target, GL_TEXTURE_WRAP_T, wrap);
  if (cube) glTexParameteri(target, GL_TEXTURE_WRAP_R, wrap);
  texture.Unbind();
  texture.SetSize(static_cast<int>(image.width), static_cast<int>(image.height));
}

}  // namespace

TextureManager& TextureManager::GetInstance() {
  static TextureManager instance;
  return instance;
}

TexturePtr TextureManager::LoadTexture(const FileHandle& file, const std::string& name, bool srgb) {
  TexturePtr texture = Texture::Create();
  const size_t size = file.GetSize();
  // A file that already lies in memory is parsed in place; a null pointer leads to the reading
  // branch.
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(file.GetPointerConst());
  // Declared outside the branch because image.data points into it until Upload is done.
  std::vector<uint8_t> copy;
  if (!bytes) {
    // A disk file: its bytes are read once; the parse below checks every
    // number against what was actually read.
    copy.resize(size);
    size_t read = 0;
    file.Seek(0);
    if (size > 0 &&
        (!file.Read(reinterpret_cast<char*>(copy.data()), size, &read) || read != size)) {
      Print(LOG_WARNING, "Texture '%s' is not a valid PVR file: %s", name.c_str(),
            "the file could not be read");
      return texture;
    }
    bytes = copy.data();
  }
  PVR::Image image;
  std::string reason;
  if (!PVR::Parse(bytes, size, image, reason)) {
    Print(LOG_WARNING, "Texture '%s' is not a valid PVR file: %s", name.c_str(), reason.c_str());
    return texture;
  }
  Upload(*texture, image, srgb);
  return texture;
}

TexturePtr TextureManager::GetTexture(const std::string& name, bool srgb) {
  const auto key = std::make_pair(name, srgb);
  const auto found = m_cache.find(key);
  if (found != m_cache.end()) {
    // Locking takes a share at once, so the texture cannot go away between the test and the
    // return. An expired entry is erased and the file loaded anew.
    if (TexturePtr held = found->second.lock()) return held;
    m_cache.erase(found);
  }
  const std::string path = m_prefix + name;
  const FileHandle file = FileSystem::OpenFile(path, IFile::FILE_READ, Location::Resources);
  if (!file.Valid()) {
    Print(LOG_WARNING, "Texture '%s' can not be found.", path.c_str());
    VLASSERT(false, "Texture '%s' can not be found.", path.c_str());
    return Texture::Create();
  }
  TexturePtr texture = LoadTexture(file, path, srgb);
  if (texture->GetWidth() == 0) return texture;  // malformed: try again next time
  // Stored as a weak reference, so the returned pointer is what keeps the texture alive. The key
  // holds the sRGB flag, so one file asked for both ways gives two textures.
  m_cache[key] = texture;
  return texture;
}

TexturePtr TextureManager::GetNoiseTexture() {
  if (FileSystem::IsFile(m_prefix + "noise.pvr", Location::Resources)) {
    return GetTexture("noise.pvr");
  }
  TexturePtr texture = Texture::Create();
  std::vector<uint8_t> noise(64 * 64);
  // A fixed seed makes the noise the same on every call. Each value is the top byte of a linear
  // congruential generator, whose low bits repeat after short periods.
  uint32_t state = 0x9E3779B9u;
  for (uint8_t& v : noise) {
    state = state * 1664525u + 1013904223u;
    v = static_cast<uint8_t>(state >> 24);
  }
  // Uses unit 2, which stays the active unit after Unbind.
  texture->Bind(2);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, 64, 64, 0, GL_RED, GL_UNSIGNED_BYTE, noise.data());
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  texture->SetSize(64, 64);
  texture->Unbind();
  return texture;
}

}  // namespace SB
