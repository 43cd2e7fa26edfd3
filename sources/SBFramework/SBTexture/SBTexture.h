#pragma once
// One GL texture object, shared through SB::TexturePtr. The texture deletes
// its GL name when the last holder lets go, but only while the GL entry
// points are loaded: textures that outlive the context (caches destroyed at
// exit) delete nothing.
//
// Engine thread only.

#include <cstdint>
#include <memory>

namespace SB {

class Texture;
using TexturePtr = std::shared_ptr<Texture>;

class Texture {
 public:
  static constexpr uint32_t kNoName = 0xFFFFFFFFu;

  // A new texture with a freshly generated GL name and no storage yet.
  static TexturePtr Create();

  ~Texture();
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  // Activates GL_TEXTURE0 + unit and binds to GL_TEXTURE_CUBE_MAP when the
  // cube-map flag is set, else to GL_TEXTURE_2D; remembers the unit.
  void Bind(int unit);
  // Activates the remembered unit and binds 0 to the texture's target.
  void Unbind();
  // The same with GL_TEXTURE_2D_MULTISAMPLE.
  void BindMultisample(int unit);
  void UnbindMultisample();

  uint32_t GetName() const { return m_name; }
  int GetUnit() const { return m_unit; }
  // Size in texels; callers set it after they specify an image.
  int GetWidth() const { return m_width; }
  int GetHeight() const { return m_height; }
  void SetSize(int width, int height) {
    m_width = width;
    m_height = height;
  }
  bool IsCubeMap() const { return m_cubeMap; }
  void SetCubeMap(bool cubeMap) { m_cubeMap = cubeMap; }

 private:
  Texture() = default;

  uint32_t m_name = kNoName;
  bool m_cubeMap = false;
  int m_unit = 0;
  int m_width = 0;
  int m_height = 0;
};

// A 3-D texture object; storage is specified by its users.
class Texture3D {
 public:
  static std::shared_ptr<Texture3D> Create();

  ~Texture3D();
  Texture3D(const Texture3D&) = delete;
  Texture3D& operator=(const Texture3D&) = delete;

  // Activates GL_TEXTURE0 + unit and binds to GL_TEXTURE_3D.
  void Bind(int unit);
  // Binds 3-D texture 0 on the last unit.
  void Unbind();
  uint32_t GetName() const { return m_name; }

 private:
  Texture3D() = default;

  uint32_t m_name = Texture::kNoName;
  int m_unit = 0;
};

}  // namespace SB
