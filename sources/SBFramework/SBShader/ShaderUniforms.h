/*
 * Looks up a uniform's location in the given program's table and writes the value to the program
 * that is current in GL. That program must therefore be bound first, or the value lands in another
 * one.
 */
#pragma once
// Setting a program's uniforms by name, for passes that share one program
// among several variants: a uniform the bound program lacks is skipped.

#include <glm/gtc/type_ptr.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "SBFramework/SBShader/SBShader.h"
#include "platform/SBGL.h"

namespace SB::Uniforms {

// The program must not be null. The lookup reads the cached table and makes no GL call.
inline int Location(Shader* program, const char* name) {
  return program->GetUniform(name).location;
}
// No transpose is asked for because glm stores matrices by column, as GL expects.
inline void SetMat4(Shader* program, const char* name, const glm::mat4& value) {
  const int location = Location(program, name);
  if (location != -1) glUniformMatrix4fv(location, 1, GL_FALSE, glm::value_ptr(value));
}
inline void SetVec3(Shader* program, const char* name, const glm::vec3& value) {
  const int location = Location(program, name);
  if (location != -1) glUniform3fv(location, 1, glm::value_ptr(value));
}
inline void SetVec4(Shader* program, const char* name, const glm::vec4& value) {
  const int location = Location(program, name);
  if (location != -1) glUniform4fv(location, 1, glm::value_ptr(value));
}
inline void SetFloat(Shader* program, const char* name, float value) {
  const int location = Location(program, name);
  if (location != -1) glUniform1f(location, value);
}
// Also sets samplers, whose value is the texture unit's number.
inline void SetInt(Shader* program, const char* name, int value) {
  const int location = Location(program, name);
  if (location != -1) glUniform1i(location, value);
}

}  // namespace SB::Uniforms
