/*
 * Registers materials by name, makes them from a program, a prototype or an XML element, and holds
 * the shared values of global parameters. The prototype overloads end in the one that takes an
 * Entry, which writes straight into a map slot. Global parameters are spread over three members
 * that must grow together: the parameter objects, an index from name to position, and one byte
 * block that the parameters address by offset. Loading from XML turns each value text into bytes
 * through WriteValue, first for the material's defaults and then, for a name not yet global, for
 * that block.
 */
#include "SBFramework/SBMaterials/SBMaterialManager.h"

#include <locale>
#include <sstream>

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBBlockPool.h"
#include "SBFramework/SBParameterReader.h"
#include "SBFramework/SBShader/SBShaderManager.h"

namespace SB {

MaterialManager& MaterialManager::GetInstance() {
  static MaterialManager manager;
  return manager;
}

std::shared_ptr<Material> MaterialManager::CreateMaterial(const std::string& name, Shader* shader) {
  auto material = std::make_shared<Material>(name, shader);
  // Assigning through the key replaces only the shared pointer in an existing slot; the slot
  // itself stays where it is, so entries given out earlier for this name now lead to the new
  // material.
  m_materials[name] = material;
  return material;
}

std::shared_ptr<Material> MaterialManager::CreateMaterial(const std::string& name,
                                                          const Material& prototype) {
  Entry entry;
  return CreateMaterial(name, prototype, entry);
}

const std::string MaterialManager::Entry::kNoName;

std::shared_ptr<Material> MaterialManager::CreateMaterial(const std::string& name,
                                                          const Material& prototype, Entry& entry) {
  // try_emplace finds the name's slot or inserts one with a null material, which the next call
  // fills. Taking the slot's address is sound because unordered_map keeps its elements in place
  // when it rehashes; a container that moves them would break every stored entry.
  entry = Entry(&*m_materials.try_emplace(name).first);
  return CreateMaterial(entry, prototype);
}

std::shared_ptr<Material> MaterialManager::CreateMaterial(const Entry& entry,
                                                          const Material& prototype) {
  // Made from a prototype one per widget as documents load, and freed as
  // the next document registers its own: the blocks are kept for reuse.
  auto material =
      std::allocate_shared<Material>(PoolAllocator<Material>(), entry.m_slot->first, prototype);
  // The copy is complete before the slot lets go of its old material, so the prototype may be the
  // very material being replaced.
  entry.m_slot->second = material;
  return material;
}

std::shared_ptr<Material> MaterialManager::GetMaterial(const std::string& name) const {
  auto it = m_materials.find(name);
  return it == m_materials.end() ? nullptr : it->second;
}

SBParameter* MaterialManager::GetGlobalParameter(const std::string& name) {
  auto it = m_globalIndex.find(name);
  return it == m_globalIndex.end() ? nullptr : m_globals[it->second].get();
}

SBParameter* MaterialManager::RegisterGlobalParameter(const std::string& name,
                                                      SBParameter::Type type) {
  // Registering again with the same type hands back the first registration and leaves its value
  // alone.
  if (SBParameter* existing = GetGlobalParameter(name)) {
    if (existing->GetType() == type) return existing;
    Print(LOG_WARNING, "Global parameter %s is already registered as %s, not as %s", name.c_str(),
          SBParameter::TypeName(existing->GetType()), SBParameter::TypeName(type));
    return nullptr;
  }
  // The new value starts at the present end of the block, so the offset must be taken before the
  // resize. Values are packed without padding: after a vec3 (12 bytes) and a float (4), the next
  // one lies at 16. The resize may move the block, which is why parameters keep offsets and not
  // pointers.
  const int offset = static_cast<int>(m_globalValues.size());
  m_globalValues.resize(m_globalValues.size() + static_cast<size_t>(SBParameter::SizeOf(type)), 0);
  m_globals.push_back(std::make_unique<SBParameter>(name, type, offset, -1, true));
  m_globalIndex[name] = m_globals.size() - 1;
  // The parameter is owned through a unique_ptr, so this pointer survives later growth of the
  // vector.
  return m_globals.back().get();
}

namespace {

// The value text in the block at the parameter's offset, as its type reads.
void WriteValue(const SBParameter& parameter, const std::string& text, uint8_t* block) {
  // The setter chosen in each case must match the declared type, since the setters refuse any
  // other. Text that is short or unreadable still writes a full value, with zeros for what is
  // missing.
  const ParameterValue value(text);
  switch (parameter.GetType()) {
    case SBParameter::INT:
    case SBParameter::SAMPLER2D:
    case SBParameter::SAMPLER3D:
    case SBParameter::SAMPLERCUBE: {
      int v = 0;
      value.GetInt(v);
      parameter.SetInt(block, &v);
      break;
    }
    case SBParameter::FLOAT: {
      float v = 0;
      value.GetFloat(v);
      parameter.SetFloat(block, &v);
      break;
    }
    case SBParameter::VEC2: {
      glm::vec2 v;
      value.GetVec2(v);
      parameter.SetVec2(block, &v);
      break;
    }
    case SBParameter::VEC3: {
      glm::vec3 v;
      value.GetVec3(v);
      parameter.SetVec3(block, &v);
      break;
    }
    case SBParameter::VEC4: {
      glm::vec4 v;
      value.GetVec4(v);
      parameter.SetVec4(block, &v);
      break;
    }
    case SBParameter::MAT3: {
      glm::mat3 v;
      value.GetMat3(v);
      parameter.SetMat3(block, &v);
      break;
    }
    case SBParameter::MAT4: {
      glm::mat4 v;
      value.GetMat4(v);
      parameter.SetMat4(block, &v);
      break;
    }
    case SBParameter::MAT4X2: {
      // Eight numbers, column-major, in the C locale like every value text.
      float v[8] = {};
      std::istringstream stream(text);
      stream.imbue(std::locale::classic());
      // Reading stops at the first token that is no number and the rest stay 0, so "1 2 x 4" gives
      // 1, 2 and then zeros. The other vector and matrix types read past such a token.
      for (float& component : v)
        if (!(stream >> component)) break;
      parameter.SetMat4x2(block, v);
      break;
    }
    default: break;
  }
}

}  // namespace

std::shared_ptr<Material> MaterialManager::CreateMaterialFromXML(const pugi::xml_node& element) {
  const std::string name = element.attribute("name").value();
  const pugi::xml_node shaderElement = element.child("shader");
  const std::string vs = shaderElement.attribute("vs").value();
  const std::string fs = shaderElement.attribute("fs").value();
  // pugixml gives empty text for a missing attribute or element, so this also covers an element
  // without a "shader" child.
  if (vs.empty() || fs.empty()) {
    Print(LOG_ERROR, "Material %s names no vertex and fragment shader", name.c_str());
    return nullptr;
  }
  Shader* shader = ShaderManager::GetInstance().GetShader(vs, fs);
  auto material = std::make_shared<Material>(name, shader);

  for (pugi::xml_node node : element.children("parameter")) {
    const std::string parameterName = node.attribute("name").value();
    SBParameter* parameter = material->GetParameter(parameterName);
    if (!parameter) continue;  // the program does not use it
    SBParameter::Type type;
    const std::string typeName = node.attribute("type").value();
    const bool known = SBParameter::TypeFromName(typeName, type);
    // The type is set only when the name is known, so the test for known has to come first.
    if (!known || type != parameter->GetType()) {
      Print(LOG_WARNING,
            "Material %s: parameter %s is given as \"%s\" but the program has %s; skipped",
            name.c_str(), parameterName.c_str(), typeName.c_str(),
            SBParameter::TypeName(parameter->GetType()));
      continue;
    }
    const std::string text = node.attribute("value").value();
    WriteValue(*parameter, text, material->GetDefaultBlock().data());
    if (node.attribute("global").as_bool(false)) {
      parameter->SetGlobal(true);
      // Without this check, registration would return the existing parameter and the write below
      // would overwrite its value. With it, if one material gives 1.0 and a later one 0.5, the
      // global value stays 1.0.
      if (!GetGlobalParameter(parameterName)) {
        // The block pointer is fetched after registering, because registering may move the block.
        if (SBParameter* global = RegisterGlobalParameter(parameterName, type))
          WriteValue(*global, text, GetGlobalValueBlock());
      }
    }
  }
  return material;
}

}  // namespace SB
