/*
 * Builds a material's parameter table from its program's uniforms, and holds, changes and sends
 * the values an instance draws with. A parameter stores no value of its own: it gives the type,
 * the uniform location and a byte offset, which is the same in the material's default block and in
 * an instance's copy of it. Creating an instance copies the defaults, the setters write into that
 * copy, and UploadParameters later reads it to fill the current program. Copies of a material
 * share one table until a non-const accessor goes through OwnTables, so code that just reads goes
 * through the const overloads.
 */
#include "SBFramework/SBMaterials/SBMaterial.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBMaterials/SBMaterialManager.h"
#include "platform/SBGL.h"

namespace SB {

namespace {

const char* const kProxyUniforms[] = {
    "u_W",    "u_WV",    "u_VP",  "u_WVP", "u_IWVP",   "u_P",        "u_eyePosition",
    "u_time", "u_color", "u_uv0", "u_uvt", "u_radius", "u_fullyLit", "u_model_matrix_tbo",
};

}  // namespace

bool Material::IsProxyUniform(const std::string& name) {
  for (const char* proxyName : kProxyUniforms)
    if (name == proxyName) return true;
  return false;
}

// Packs the parameters without gaps in uniform order, so a block offset is the sum of the sizes
// before it. Two parameters of 4 and 16 bytes get offsets 0 and 4, and the block is 20 bytes long.
Material::Material(std::string name, Shader* shader)
    : m_name(std::move(name)),
      m_shader(shader),
      m_tables(std::make_shared<Tables>()) {
  if (!shader) return;
  int offset = 0;
  // The iteration position is kept in the shader, which other materials may share, so it is
  // rewound before the loop.
  shader->ResetUniformIterator();
  std::string uniformName;
  Shader::Uniform uniform;
  while (shader->NextUniform(uniformName, uniform)) {
    // A skipped uniform takes no index and no bytes: the offset moves on after a parameter has
    // been added.
    if (uniform.count != 1 || IsProxyUniform(uniformName)) continue;
    SBParameter::Type type;
    if (!SBParameter::TypeFromGL(uniform.type, type)) continue;
    m_tables->parameters.emplace_back(uniformName, type, offset, uniform.location);
    offset += SBParameter::SizeOf(type);
  }
  // Sized after the loop, when offset has become the total size.
  m_tables->defaults.assign(static_cast<size_t>(offset), 0);
  // The float type is required because IsInstanced copies a float from this parameter's offset.
  const int instanced = GetParameterIndex("u_instanced");
  if (instanced >= 0 &&
      m_tables->parameters[static_cast<size_t>(instanced)].GetType() == SBParameter::FLOAT)
    m_instanced = instanced;
}

// A lent prototype's tables are copied, since someone may still hold a pointer that writes into
// them. The instanced index carries over because both cases keep the parameter order. The new
// material starts out as not lent.
Material::Material(const std::string& name, const Material& prototype)
    : m_name(name),
      m_shader(prototype.m_shader),
      m_tables(prototype.m_lent ? std::make_shared<Tables>(*prototype.m_tables)
                                : prototype.m_tables),
      m_instanced(prototype.m_instanced) {}

std::vector<uint8_t>& Material::GetDefaultBlock() { return OwnTables().defaults; }

Material::Tables& Material::OwnTables() {
  // Once lent the tables are never shared again (copies made from this
  // material copy them), so a reference handed out before stays this
  // material's when the other table is lent too.
  if (m_tables.use_count() > 1) m_tables = std::make_shared<Tables>(*m_tables);
  m_lent = true;
  return *m_tables;
}

// Even a caller that just reads separates the tables here. The index found before the copy still
// fits, as copying keeps the order.
SBParameter* Material::GetParameter(const std::string& name) {
  const int index = GetParameterIndex(name);
  return index < 0 ? nullptr : &OwnTables().parameters[static_cast<size_t>(index)];
}

const SBParameter* Material::GetParameter(const std::string& name) const {
  const int index = GetParameterIndex(name);
  return index < 0 ? nullptr : &m_tables->parameters[static_cast<size_t>(index)];
}

int Material::GetParameterIndex(const std::string& name) const {
  const std::vector<SBParameter>& parameters = m_tables->parameters;
  for (size_t i = 0; i < parameters.size(); ++i)
    if (parameters[i].GetName() == name) return static_cast<int>(i);
  return -1;
}

// The range check comes before OwnTables, so a bad index neither copies the tables nor marks them
// as lent.
SBParameter* Material::GetParameterAt(int index) {
  if (index < 0 || index >= GetParameterCount()) return nullptr;
  return &OwnTables().parameters[static_cast<size_t>(index)];
}

const SBParameter* Material::GetParameterAt(int index) const {
  if (index < 0 || index >= GetParameterCount()) return nullptr;
  return &m_tables->parameters[static_cast<size_t>(index)];
}

// shared_from_this needs a material already owned by a shared_ptr; on a plain object it throws.
std::shared_ptr<MaterialInstance> Material::CreateInstance(const std::string& instanceName) {
  return std::make_shared<MaterialInstance>(shared_from_this(), instanceName);
}

// ---- MaterialInstance ----

MaterialInstance::MaterialInstance(std::shared_ptr<Material> material, const std::string& name)
    : m_material(std::move(material)),
      m_name(name),
      m_values(std::as_const(*m_material).GetDefaultBlock().begin(),
               std::as_const(*m_material).GetDefaultBlock().end()) {}

// Without loaded GL functions there is nothing to call, so the names are simply dropped. A zero
// name means SetInstances never created that object.
MaterialInstance::~MaterialInstance() {
  if (!GL::EntryPointsLoaded()) return;
  if (m_instanceTexture) glDeleteTextures(1, &m_instanceTexture);
  if (m_instanceBuffer) glDeleteBuffers(1, &m_instanceBuffer);
}

// By name: a parameter the material lacks is skipped silently; one of
// another type gets the setter's wrong-type report and keeps its value.
void MaterialInstance::SetInt(const std::string& name, int value) {
  // as_const picks the const overload: the non-const one would give the material its own tables
  // for a write that goes to this instance's block.
  if (const SBParameter* p = std::as_const(*m_material).GetParameter(name))
    p->SetInt(m_values.data(), &value);
}
void MaterialInstance::SetFloat(const std::string& name, float value) {
  if (const SBParameter* p = std::as_const(*m_material).GetParameter(name))
    p->SetFloat(m_values.data(), &value);
}
// An index of -1 from a failed GetParameterIndex may be passed straight in.
void MaterialInstance::SetFloatAt(int index, float value) {
  if (const SBParameter* p = std::as_const(*m_material).GetParameterAt(index))
    p->SetFloat(m_values.data(), &value);
}
void MaterialInstance::SetVec3(const std::string& name, const glm::vec3& value) {
  if (const SBParameter* p = std::as_const(*m_material).GetParameter(name))
    p->SetVec3(m_values.data(), &value);
}
void MaterialInstance::SetVec4(const std::string& name, const glm::vec4& value) {
  if (const SBParameter* p = std::as_const(*m_material).GetParameter(name))
    p->SetVec4(m_values.data(), &value);
}
void MaterialInstance::SetMat4x2(const std::string& name, const glm::mat4x2& value) {
  if (const SBParameter* p = std::as_const(*m_material).GetParameter(name))
    p->SetMat4x2(m_values.data(), &value);
}

// A parameter of another type also yields the fallback, as its bytes are not read as a float.
float MaterialInstance::GetFloat(const std::string& name, float fallback) const {
  const SBParameter* p = std::as_const(*m_material).GetParameter(name);
  if (!p || p->GetType() != SBParameter::FLOAT) return fallback;
  float value = 0.0f;
  std::memcpy(&value, m_values.data() + p->GetOffset(), sizeof value);
  return value;
}

// Tests this instance's own value, not the material's default: 1.0 gives false, 2.0 gives true.
bool MaterialInstance::IsInstanced() const {
  const SBParameter* p = m_material->GetInstancedParameter();
  if (!p) return false;
  float value = 0.0f;
  std::memcpy(&value, m_values.data() + p->GetOffset(), sizeof value);
  return value > 1.5f;
}

void MaterialInstance::SetTexture(int slot, TexturePtr texture) {
  if (slot < 0) return;
  // Slot 3 on a list of one grows it to four entries, with 1 and 2 left empty.
  if (static_cast<size_t>(slot) >= m_textures.size())
    m_textures.resize(static_cast<size_t>(slot) + 1);
  m_textures[static_cast<size_t>(slot)] = std::move(texture);
}

void MaterialInstance::SetInstances(int count, const glm::vec4* colours, size_t colourCount,
                                    const std::vector<glm::mat4>& matrices) {
  // The GL objects stay for the next non-empty call; the zero count is enough to make
  // BindInstances return early.
  if (count <= 0) {
    m_instanceCount = 0;
    return;
  }
  // Three instances take 15 texels, or 240 bytes, and the last one starts at texel 10.
  std::vector<glm::vec4> texels(static_cast<size_t>(count) * kTexelsPerInstance);
  for (int i = 0; i < count; ++i) {
    // An instance beyond the end of the matrix list gets the identity.
    const glm::mat4 matrix =
        static_cast<size_t>(i) < matrices.size() ? matrices[i] : glm::mat4(1.0f);
    glm::vec4* out = &texels[static_cast<size_t>(i) * kTexelsPerInstance];
    for (int column = 0; column < 4; ++column) out[column] = matrix[column];
    out[4] = static_cast<size_t>(i) < colourCount ? colours[i] : glm::vec4(1.0f);
  }
  if (!m_instanceBuffer) glGenBuffers(1, &m_instanceBuffer);
  if (!m_instanceTexture) glGenTextures(1, &m_instanceTexture);
  glBindBuffer(GL_TEXTURE_BUFFER, m_instanceBuffer);
  glBufferData(GL_TEXTURE_BUFFER, static_cast<GLsizeiptr>(texels.size() * sizeof(glm::vec4)),
               texels.data(), GL_DYNAMIC_DRAW);
  glBindBuffer(GL_TEXTURE_BUFFER, 0);
  GLint previousUnit = 0;
  // The caller's active unit is remembered and restored, as the attachment below has to select
  // another one.
  glGetIntegerv(GL_ACTIVE_TEXTURE, &previousUnit);
  glActiveTexture(GL_TEXTURE0 + kInstanceUnit);
  glBindTexture(GL_TEXTURE_BUFFER, m_instanceTexture);
  glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA32F, m_instanceBuffer);
  glBindTexture(GL_TEXTURE_BUFFER, 0);
  glActiveTexture(static_cast<GLenum>(previousUnit));
  m_instanceCount = count;
}

void MaterialInstance::BindInstances() const {
  if (m_instanceCount <= 0 || !m_instanceTexture) return;
  glActiveTexture(GL_TEXTURE0 + kInstanceUnit);
  glBindTexture(GL_TEXTURE_BUFFER, m_instanceTexture);
  glActiveTexture(GL_TEXTURE0);
}

void MaterialInstance::UploadParameters() const {
  MaterialManager& manager = MaterialManager::GetInstance();
  const int count = m_material->GetParameterCount();
  for (int i = 0; i < count; ++i) {
    const SBParameter* parameter = std::as_const(*m_material).GetParameterAt(i);
    const int location = parameter->GetLocation();
    if (location < 0) continue;
    const uint8_t* source = m_values.data() + parameter->GetOffset();
    // The manager's value replaces the instance's when the types match; otherwise the instance's
    // own bytes are sent, so the switch below reads data of the type it expects.
    if (parameter->IsGlobal()) {
      const SBParameter* global = manager.GetGlobalParameter(parameter->GetName());
      if (global && global->GetType() == parameter->GetType())
        source = manager.GetGlobalValueBlock() + global->GetOffset();
    }
    const float* f = reinterpret_cast<const float*>(source);
    switch (parameter->GetType()) {
      case SBParameter::INT:
      case SBParameter::SAMPLER2D:
      case SBParameter::SAMPLER3D:
      // A sampler's value is the number of the texture unit it reads, sent as an integer.
      case SBParameter::SAMPLERCUBE: {
        int value = 0;
        std::memcpy(&value, source, sizeof value);
        glUniform1i(location, value);
        break;
      }
      case SBParameter::FLOAT: glUniform1fv(location, 1, f); break;
      case SBParameter::VEC2: glUniform2fv(location, 1, f); break;
      case SBParameter::VEC3: glUniform3fv(location, 1, f); break;
      case SBParameter::VEC4: glUniform4fv(location, 1, f); break;
      case SBParameter::MAT3: glUniformMatrix3fv(location, 1, GL_FALSE, f); break;
      case SBParameter::MAT4: glUniformMatrix4fv(location, 1, GL_FALSE, f); break;
      // Four columns of two floats, the column order glm::mat4x2 stores, hence no transpose.
      case SBParameter::MAT4X2: glUniformMatrix4x2fv(location, 1, GL_FALSE, f); break;
      default: break;
    }
  }
}

void MaterialInstance::BindTextures() const {
  for (size_t unit = 0; unit < m_textures.size(); ++unit)
    if (m_textures[unit]) m_textures[unit]->Bind(static_cast<int>(unit));
  // Leaves unit 0 active, whichever units the loop went through.
  glActiveTexture(GL_TEXTURE0);
}

}  // namespace SB
