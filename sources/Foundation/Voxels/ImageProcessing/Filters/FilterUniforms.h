#pragma once
// Uniform uploads of the tile filters: a uniform the program does not have
// (location -1) is skipped.
#include <glm/vec3.hpp>

#include "Foundation/Voxels/Octree/VolumeTexture.h"
#include "Foundation/Voxels/Raster.h"
#include "SBFramework/SBShader/SBShader.h"
#include "platform/SBGL.h"

namespace FilterUniforms {

inline void Set(const SB::Shader& program, const char* name, int v) {
  const int location = program.GetUniform(name).location;
  if (location != -1) glUniform1i(location, v);
}
inline void Set(const SB::Shader& program, const char* name, float v) {
  const int location = program.GetUniform(name).location;
  if (location != -1) glUniform1f(location, v);
}
inline void Set(const SB::Shader& program, const char* name, const glm::ivec3& v) {
  const int location = program.GetUniform(name).location;
  if (location != -1) glUniform3i(location, v.x, v.y, v.z);
}
inline void Set(const SB::Shader& program, const char* name, const glm::vec3& v) {
  const int location = program.GetUniform(name).location;
  if (location != -1) glUniform3f(location, v.x, v.y, v.z);
}
// One work group per 4 x 4 x 4 voxels, then the barrier every pass ends with.
inline void Dispatch(const glm::ivec3& size) {
  glDispatchCompute(static_cast<GLuint>((size.x + 3) / 4), static_cast<GLuint>((size.y + 3) / 4),
                    static_cast<GLuint>((size.z + 3) / 4));
  glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_UPDATE_BARRIER_BIT);
}
// The texture's level 0 into the raster's memory (rows padded to 4 bytes,
// the pack alignment GL starts with).
inline void ReadBack(const VolumeTexture& texture, GLenum format, GLenum type, Raster& raster) {
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glGetTextureImage(texture.GetName(), 0, format, type, static_cast<GLsizei>(raster.GetDataSize()),
                    raster.GetData());
}

}  // namespace FilterUniforms
