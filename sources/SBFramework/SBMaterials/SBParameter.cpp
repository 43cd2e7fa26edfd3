/*
 * Describes the value types through one table and moves typed values in and out of packed byte
 * blocks. The public setters differ only in the type they accept; all pass through Write, which
 * adds the parameter's offset and copies as many bytes as the table gives for its type. The caller
 * owns the block, and it must reach at least to the parameter's offset plus its size.
 */
#include "SBFramework/SBMaterials/SBParameter.h"

#include <cstring>

#include "SBFramework/SBAssert.h"
#include "platform/SBGL.h"

namespace {

struct TypeInfo {
  const char* name;
  int size;
};
// Indexed by the Type value, so the rows must keep the order of the enum; a new type needs its row
// at the same position. Sizes are bytes of tightly packed 4-byte components: mat3 is 9 floats, 36
// bytes, and mat4x2 is 4 columns of 2 floats, 32 bytes.
constexpr TypeInfo kTypes[SBParameter::TYPE_COUNT] = {
    {"int", 4},       {"float", 4},       {"vec2", 8},    {"vec3", 12},
    {"vec4", 16},     {"mat3", 36},       {"mat4", 64},   {"sampler2D", 4},
    {"sampler3D", 4}, {"samplerCube", 4}, {"mat4x2", 32},
};

}  // namespace

int SBParameter::SizeOf(Type type) {
  // TYPE_COUNT and values outside the enum take 0 bytes, so a copy of that size moves nothing.
  return type >= 0 && type < TYPE_COUNT ? kTypes[type].size : 0;
}

const char* SBParameter::TypeName(Type type) {
  return type >= 0 && type < TYPE_COUNT ? kTypes[type].name : "unknown";
}

bool SBParameter::TypeFromName(const std::string& name, Type& type) {
  // The match is exact, including case; when no name fits, the caller's type is left as it was.
  for (int i = 0; i < TYPE_COUNT; ++i) {
    if (name == kTypes[i].name) {
      type = static_cast<Type>(i);
      return true;
    }
  }
  return false;
}

bool SBParameter::TypeFromGL(uint32_t glType, Type& type) {
  switch (glType) {
    case GL_INT: type = INT; return true;
    case GL_FLOAT: type = FLOAT; return true;
    case GL_FLOAT_VEC2: type = VEC2; return true;
    case GL_FLOAT_VEC3: type = VEC3; return true;
    case GL_FLOAT_VEC4: type = VEC4; return true;
    case GL_FLOAT_MAT3: type = MAT3; return true;
    case GL_FLOAT_MAT4: type = MAT4; return true;
    case GL_FLOAT_MAT4x2: type = MAT4X2; return true;
    case GL_SAMPLER_2D: type = SAMPLER2D; return true;
    case GL_SAMPLER_3D: type = SAMPLER3D; return true;
    case GL_SAMPLER_CUBE: type = SAMPLERCUBE; return true;
    default: return false;
  }
}

bool SBParameter::Write(void* block, const void* value, bool typeOk) const {
  VLASSERT(typeOk, "Wrong type for parameter %s", m_name.c_str());
  // A null block or value is refused without a report; only a wrong type raises one.
  if (!typeOk || !block || !value) return false;
  std::memcpy(static_cast<uint8_t*>(block) + m_offset, value, static_cast<size_t>(GetSize()));
  return true;
}

void SBParameter::SetInt(void* block, const int* value) const {
  Write(block, value, m_type == INT || IsSampler(m_type));
}
void SBParameter::SetFloat(void* block, const float* value) const {
  Write(block, value, m_type == FLOAT);
}
void SBParameter::SetVec2(void* block, const float* value) const {
  Write(block, value, m_type == VEC2);
}
void SBParameter::SetVec3(void* block, const float* value) const {
  Write(block, value, m_type == VEC3);
}
void SBParameter::SetVec4(void* block, const float* value) const {
  Write(block, value, m_type == VEC4);
}
void SBParameter::SetMat3(void* block, const float* value) const {
  Write(block, value, m_type == MAT3);
}
void SBParameter::SetMat4x2(void* block, const float* value) const {
  Write(block, value, m_type == MAT4X2);
}
void SBParameter::SetMat4(void* block, const float* value) const {
  Write(block, value, m_type == MAT4);
}

void SBParameter::CopyValue(void* to, const void* from) const {
  if (!to || !from) return;
  // Both blocks are addressed at the same offset, so other parameters' bytes are left untouched.
  std::memcpy(static_cast<uint8_t*>(to) + m_offset, static_cast<const uint8_t*>(from) + m_offset,
              static_cast<size_t>(GetSize()));
}
