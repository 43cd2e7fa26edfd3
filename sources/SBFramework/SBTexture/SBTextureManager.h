#pragma once
// The process-wide cache of texture files, created on first use.
//
// The cache holds weak references keyed by file name and sRGB flag: a texture
// stays shared while some holder keeps it, and its memory goes with the last
// holder. A file that is missing or not a valid container gives a non-null
// texture with a GL name and no image (0 x 0), which is not cached, so a
// later request tries again.
//
// Engine thread only.

#include <map>
#include <string>
#include <utility>

#include "SBFramework/SBFileSystem/SBFileHandle.h"
#include "SBFramework/SBTexture/SBTexture.h"

namespace SB {

class TextureManager {
 public:
  static TextureManager& GetInstance();

  // The prefix put before every file name (for example "Textures/").
  void SetResourcePath(const std::string& prefix) { m_prefix = prefix; }
  const std::string& GetResourcePath() const { return m_prefix; }

  // The texture of prefix + name, opened at Resources. With srgb set, colour
  // formats get sRGB internal formats (GL_SRGB8, GL_SRGB8_ALPHA8).
  TexturePtr GetTexture(const std::string& name, bool srgb = false);

  // "noise.pvr" from the cache; where the resources lack it, a new 64 x 64
  // single-channel texture of white noise (nearest filtering, repeating),
  // so that what jitters or stands in with noise still works.
  TexturePtr GetNoiseTexture();

  // Reads one container from an open file and uploads it (2-D images flipped
  // so that row 0 of the file is the top of the picture). Never null; a
  // malformed file logs "Texture '%s' is not a valid PVR file: %s" and gives
  // a texture without image. Not cached.
  static TexturePtr LoadTexture(const FileHandle& file, const std::string& name, bool srgb);

  // Textures still held keep their GL names; the cache deletes none itself.
  ~TextureManager() = default;

 private:
  TextureManager() = default;

  std::string m_prefix;
  std::map<std::pair<std::string, bool>, std::weak_ptr<Texture>> m_cache;
};

}  // namespace SB
