#pragma once
// Materials: a program with the default values of its parameters
// (SB::Material), and the per-object values, textures and instancing data
// drawn with it (SB::MaterialInstance).
//
// A material has one parameter per active uniform of its program, in the
// program's uniform order, except array uniforms (their owners set them
// directly) and the uniforms the render proxy sets on every draw
// (IsProxyUniform). Defaults are zero.
//
// Materials are shared (std::shared_ptr, always made by std::make_shared or
// SB::MaterialManager); an instance keeps its material alive.
//
// A material made from a prototype shares the prototype's parameter table
// and default block until either of them is asked for one it may change (the
// non-const accessors); that one then takes its own copy of both first.
// Tables once handed out for change are never shared again: a pointer kept
// from them writes to this material alone. A pointer from a const accessor lasts until the
// material's next non-const access. A GUI document makes
// one material per widget from one prototype per look, and few ever change
// a parameter.
//
// Engine thread only; GL calls need the engine's current context.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x2.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "SBFramework/SBInlineList.h"
#include "SBFramework/SBMaterials/SBParameter.h"
#include "SBFramework/SBShader/SBShader.h"
#include "SBFramework/SBTexture/SBTexture.h"

namespace SB {

class MaterialInstance;

class Material : public std::enable_shared_from_this<Material> {
 public:
  // Reads the parameters from the program (none for a null program).
  Material(std::string name, Shader* shader);
  // The program, parameters and defaults of another material of that
  // program, without reading the program again.
  Material(const std::string& name, const Material& prototype);
  Material(const Material&) = delete;
  Material& operator=(const Material&) = delete;

  // True for the uniforms every proxy draw sets itself ("u_W", "u_WVP",
  // "u_color", "u_model_matrix_tbo" ...), which are no material parameters.
  static bool IsProxyUniform(const std::string& name);

  // Null when the material has no such parameter.
  SBParameter* GetParameter(const std::string& name);
  const SBParameter* GetParameter(const std::string& name) const;
  // -1 when absent.
  int GetParameterIndex(const std::string& name) const;
  SBParameter* GetParameterAt(int index);
  const SBParameter* GetParameterAt(int index) const;
  // "u_instanced" when it is a float parameter (looked up once; read on
  // every draw); null otherwise.
  const SBParameter* GetInstancedParameter() const {
    return m_instanced < 0 ? nullptr : &m_tables->parameters[static_cast<size_t>(m_instanced)];
  }
  int GetParameterCount() const { return static_cast<int>(m_tables->parameters.size()); }

  // A new instance with a copy of the default block, no textures, no
  // instancing data.
  std::shared_ptr<MaterialInstance> CreateInstance(const std::string& instanceName);

  Shader* GetShader() const { return m_shader; }
  const std::string& GetName() const { return m_name; }
  // The default values (what SBParameter setters write); shared with the
  // prototype like the parameter table until written through.
  std::vector<uint8_t>& GetDefaultBlock();
  const std::vector<uint8_t>& GetDefaultBlock() const { return m_tables->defaults; }

 private:
  // The parameter table and the default block, held together: a GUI
  // document makes one material per widget from one prototype, and one
  // shared pointer costs half the reference counting of two.
  struct Tables {
    std::vector<SBParameter> parameters;
    std::vector<uint8_t> defaults;
  };
  // This material's own tables before either is handed out for change.
  Tables& OwnTables();

  std::string m_name;
  Shader* m_shader;
  // Shared with the prototype and its other copies while none changes them.
  std::shared_ptr<Tables> m_tables;
  int m_instanced = -1;
  // Set once a non-const accessor handed out the table or the block: the
  // tables are then this material's alone and never shared again.
  bool m_lent = false;
};

class MaterialInstance {
 public:
  MaterialInstance(std::shared_ptr<Material> material, const std::string& name);
  ~MaterialInstance();
  MaterialInstance(const MaterialInstance&) = delete;
  MaterialInstance& operator=(const MaterialInstance&) = delete;

  const std::string& GetName() const { return m_name; }
  const std::shared_ptr<Material>& GetMaterial() const { return m_material; }
  Shader* GetShader() const { return m_material->GetShader(); }
  int GetParameterIndex(const std::string& name) const {
    return m_material->GetParameterIndex(name);
  }

  // By name: written when the material has the parameter; otherwise nothing
  // happens. A parameter of another type raises the setter's wrong-type
  // report and keeps its value.
  void SetInt(const std::string& name, int value);
  void SetFloat(const std::string& name, float value);
  void SetVec3(const std::string& name, const glm::vec3& value);
  void SetVec4(const std::string& name, const glm::vec4& value);
  void SetMat4x2(const std::string& name, const glm::mat4x2& value);
  // SetFloat of the material's parameter at `index` (GetParameterIndex);
  // nothing for an index the material does not have.
  void SetFloatAt(int index, float value);
  // The value of a float parameter; fallback when there is none.
  float GetFloat(const std::string& name, float fallback = 0.0f) const;
  // True when "u_instanced" is above 1.5: drawn only with instance data.
  bool IsInstanced() const;

  // The bytes SBParameter setters write, laid out like the material's block;
  // a GUI program's fit inside the instance.
  using ValueBlock = InlineList<uint8_t, 96, 16>;
  ValueBlock& GetValueBlock() { return m_values; }
  const ValueBlock& GetValueBlock() const { return m_values; }

  // Textures bind to units 0, 1, 2 ... in list order when drawn; empty
  // entries leave their unit alone. SetTexture grows the list with empty
  // entries up to the slot.
  std::vector<TexturePtr>& GetTextures() { return m_textures; }
  void AddTexture(TexturePtr texture) { m_textures.push_back(std::move(texture)); }
  void SetTexture(int slot, TexturePtr texture);

  // Instancing: count instances, each a world matrix and a colour (linear;
  // white when the list is short), kept in one RGBA32F buffer texture of five
  // texels per instance (the matrix columns, then the colour) that draws bind
  // to unit 1. The data lasts until replaced; count 0 removes it.
  void SetInstances(int count, const std::vector<glm::vec4>& colours,
                    const std::vector<glm::mat4>& matrices) {
    SetInstances(count, colours.data(), colours.size(), matrices);
  }
  void SetInstances(int count, const glm::vec4* colours, size_t colourCount,
                    const std::vector<glm::mat4>& matrices);
  int GetInstanceCount() const { return m_instanceCount; }
  static constexpr int kInstanceUnit = 1;
  static constexpr int kTexelsPerInstance = 5;

  // Draw-time work for SB::RenderProxy: sends every parameter (count 1,
  // location -1 skipped; a global parameter sends the manager's current
  // value) and binds the textures. The program must be current.
  void UploadParameters() const;
  void BindTextures() const;
  // Binds the instance buffer to unit 1 (when there is data).
  void BindInstances() const;

 private:
  std::shared_ptr<Material> m_material;
  std::string m_name;
  ValueBlock m_values;
  std::vector<TexturePtr> m_textures;
  int m_instanceCount = 0;
  uint32_t m_instanceBuffer = 0;
  uint32_t m_instanceTexture = 0;
};

}  // namespace SB
