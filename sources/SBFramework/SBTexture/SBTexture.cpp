/*
 * Wraps the creation, binding and deletion of GL texture names. Create generates the name, the
 * bind methods remember the unit they used, and the matching unbind methods return to that unit,
 * leaving it active.
 */
#include "SBFramework/SBTexture/SBTexture.h"

#include "platform/SBGL.h"

namespace SB {
namespace {

// kNoName marks an object that never got a name from Create, so there is nothing to delete.
void DeleteTextureName(uint32_t name) {
  if (name != Texture::kNoName && name != 0 && GL::EntryPointsLoaded()) {
    const GLuint glName = name;
    glDeleteTextures(1, &glName);
  }
}

}  // namespace

TexturePtr Texture::Create() {
  TexturePtr texture(new Texture());
  GLuint name = 0;
  glGenTextures(1, &name);
  texture->m_name = name;
  return texture;
}

Texture::~Texture() { DeleteTextureName(m_name); }

// GL ties a name to the target of its first bind, so the cube-map flag has to be set before this
// is first called and kept until Unbind, which picks its target from the same flag.
void Texture::Bind(int unit) {
  m_unit = unit;
  glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
  glBindTexture(m_cubeMap ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D, m_name);
}

void Texture::Unbind() {
  glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(m_unit));
  glBindTexture(m_cubeMap ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D, 0);
}

void Texture::BindMultisample(int unit) {
  m_unit = unit;
  glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
  glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, m_name);
}

void Texture::UnbindMultisample() {
  glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(m_unit));
  glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, 0);
}

std::shared_ptr<Texture3D> Texture3D::Create() {
  std::shared_ptr<Texture3D> texture(new Texture3D());
  GLuint name = 0;
  glGenTextures(1, &name);
  texture->m_name = name;
  return texture;
}

Texture3D::~Texture3D() { DeleteTextureName(m_name); }

void Texture3D::Bind(int unit) {
  m_unit = unit;
  glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
  glBindTexture(GL_TEXTURE_3D, m_name);
}

void Texture3D::Unbind() {
  glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(m_unit));
  glBindTexture(GL_TEXTURE_3D, 0);
}

}  // namespace SB
