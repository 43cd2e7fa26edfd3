/*
 * Looks up the uniform's location by name on each call, with no cache, and writes the value
 * through glUniform*, which acts on the program currently in use; the program passed in must
 * therefore already be the current one when a setter runs.
 */
#pragma once
// Uniform setters by name: a uniform the program lacks (location -1) is
// left alone, so one set of calls serves every variant of a program.

#include <glm/gtc/type_ptr.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "SBFramework/SBShader/SBShader.h"
#include "platform/SBGL.h"

namespace OctreeUniforms {

// A null or invalid program gives the same -1 as an absent name, so the setters do nothing for it
// and GL is not asked about it.
inline GLint Location(const SB::Shader* program, const char* name) {
  if (program == nullptr || !program->IsValid()) return -1;
  return glGetUniformLocation(program->GetProgramID(), name);
}
inline void SetInt(const SB::Shader* p, const char* name, int v) {
  const GLint l = Location(p, name);
  if (l != -1) glUniform1i(l, v);
}
// Unsigned uniforms need their own setter: glUniform1i on a uint uniform raises
// GL_INVALID_OPERATION and leaves the value unchanged.
inline void SetUInt(const SB::Shader* p, const char* name, unsigned v) {
  const GLint l = Location(p, name);
  if (l != -1) glUniform1ui(l, v);
}
inline void SetFloat(const SB::Shader* p, const char* name, float v) {
  const GLint l = Location(p, name);
  if (l != -1) glUniform1f(l, v);
}
inline void SetVec2(const SB::Shader* p, const char* name, const glm::vec2& v) {
  const GLint l = Location(p, name);
  if (l != -1) glUniform2fv(l, 1, glm::value_ptr(v));
}
inline void SetVec3(const SB::Shader* p, const char* name, const glm::vec3& v) {
  const GLint l = Location(p, name);
  if (l != -1) glUniform3fv(l, 1, glm::value_ptr(v));
}
inline void SetVec4(const SB::Shader* p, const char* name, const glm::vec4& v) {
  const GLint l = Location(p, name);
  if (l != -1) glUniform4fv(l, 1, glm::value_ptr(v));
}
inline void SetIVec3(const SB::Shader* p, const char* name, const glm::ivec3& v) {
  const GLint l = Location(p, name);
  if (l != -1) glUniform3i(l, v.x, v.y, v.z);
}
// glm stores matrices column by column, as GL expects, hence no transpose.
inline void SetMat4(const SB::Shader* p, const char* name, const glm::mat4& m) {
  const GLint l = Location(p, name);
  if (l != -1) glUniformMatrix4fv(l, 1, GL_FALSE, glm::value_ptr(m));
}

}  // namespace OctreeUniforms
