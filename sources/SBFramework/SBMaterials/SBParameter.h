#pragma once
// One typed parameter of a material: where its value lies in a value block
// (the packed bytes of all the material's parameters, in parameter order),
// the program location it is sent to, and whether it is global (its value
// then comes from SB::MaterialManager at draw time).
//
// The setters write into a block given by the caller (a material's defaults,
// an instance's values or the manager's global block). Each checks the
// declared type first: a wrong type raises the assertion report and writes
// nothing. SetInt also accepts the sampler types (a sampler's value is its
// texture unit).
//
// No GL here; engine thread only like the materials that hold parameters.

#include <cstdint>
#include <string>

#include <glm/mat3x3.hpp>
#include <glm/mat4x2.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

class SBParameter {
 public:
  enum Type : int {
    INT,
    FLOAT,
    VEC2,
    VEC3,
    VEC4,
    MAT3,
    MAT4,
    SAMPLER2D,
    SAMPLER3D,
    SAMPLERCUBE,
    MAT4X2,
    TYPE_COUNT
  };

  SBParameter(std::string name, Type type, int offset, int location, bool global = false)
      : m_name(std::move(name)),
        m_type(type),
        m_offset(offset),
        m_location(location),
        m_global(global) {}

  // Bytes a value of the type takes in a block.
  static int SizeOf(Type type);
  // The type named in material files ("int" ... "samplerCube", "mat4x2").
  static bool TypeFromName(const std::string& name, Type& type);
  static const char* TypeName(Type type);
  // The parameter type of a program uniform's GL type; false for types that
  // are no material parameter (integer vectors, buffers, images ...).
  static bool TypeFromGL(uint32_t glType, Type& type);
  static bool IsSampler(Type type) {
    return type == SAMPLER2D || type == SAMPLER3D || type == SAMPLERCUBE;
  }

  void SetInt(void* block, const int* value) const;
  void SetFloat(void* block, const float* value) const;
  void SetVec2(void* block, const float* value) const;
  void SetVec3(void* block, const float* value) const;
  void SetVec4(void* block, const float* value) const;
  void SetMat3(void* block, const float* value) const;
  void SetMat4x2(void* block, const float* value) const;
  void SetMat4(void* block, const float* value) const;
  void SetVec2(void* block, const glm::vec2* value) const { SetVec2(block, &(*value)[0]); }
  void SetVec3(void* block, const glm::vec3* value) const { SetVec3(block, &(*value)[0]); }
  void SetVec4(void* block, const glm::vec4* value) const { SetVec4(block, &(*value)[0]); }
  void SetMat3(void* block, const glm::mat3* value) const { SetMat3(block, &(*value)[0][0]); }
  void SetMat4x2(void* block, const glm::mat4x2* value) const { SetMat4x2(block, &(*value)[0][0]); }
  void SetMat4(void* block, const glm::mat4* value) const { SetMat4(block, &(*value)[0][0]); }

  // Copies this parameter's bytes from one block to another (same layout).
  void CopyValue(void* to, const void* from) const;

  const std::string& GetName() const { return m_name; }
  Type GetType() const { return m_type; }
  bool IsGlobal() const { return m_global; }
  void SetGlobal(bool global) { m_global = global; }
  int GetOffset() const { return m_offset; }
  int GetSize() const { return SizeOf(m_type); }
  int GetLocation() const { return m_location; }

 private:
  bool Write(void* block, const void* value, bool typeOk) const;

  std::string m_name;
  Type m_type;
  int m_offset;
  int m_location;
  bool m_global;
};
