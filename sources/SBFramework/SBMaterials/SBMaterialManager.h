#pragma once
// The process-wide registry of named materials and of global parameters,
// created on first use.
//
// CreateMaterial always makes a new material and registers it under the
// name, replacing an earlier registration (which stays alive through its
// instances): callers reuse one name for different programs.
//
// Global parameters ("u_sunDirection" ...) have one value for the whole
// process, kept in the manager's block. A material parameter flagged global
// sends the manager's current value at draw time.
//
// Engine thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <pugixml.hpp>

#include "SBFramework/SBMaterials/SBMaterial.h"

namespace SB {

class MaterialManager {
 public:
  static MaterialManager& GetInstance();

  // A new material of the program, registered under the name.
  std::shared_ptr<Material> CreateMaterial(const std::string& name, Shader* shader);
  // The same for a program another material was made for: a copy of that
  // material's parameters and defaults under the new name.
  std::shared_ptr<Material> CreateMaterial(const std::string& name, const Material& prototype);
  // A name's place in the registry. Names are never removed, so a place
  // stays valid for the manager's life: a caller that registers materials
  // under the same names over and over (a GUI document loaded again) keeps
  // the places and registers through them without hashing each name.
  class Entry {
   public:
    Entry() = default;
    // "" for an entry that names no place.
    const std::string& GetName() const { return m_slot ? m_slot->first : kNoName; }

   private:
    friend class MaterialManager;
    using Slot = std::pair<const std::string, std::shared_ptr<Material>>;
    explicit Entry(Slot* slot) : m_slot(slot) {}
    static const std::string kNoName;
    Slot* m_slot = nullptr;
  };
  // CreateMaterial(name, prototype), which also gives the name's entry.
  std::shared_ptr<Material> CreateMaterial(const std::string& name, const Material& prototype,
                                           Entry& entry);
  // The same under the name of an entry this manager gave (never an empty
  // one), without looking the name up.
  std::shared_ptr<Material> CreateMaterial(const Entry& entry, const Material& prototype);
  // The material registered under the name; null when none.
  std::shared_ptr<Material> GetMaterial(const std::string& name) const;
  // How many names are registered.
  size_t GetMaterialCount() const { return m_materials.size(); }

  // A new material (not registered) from a "material" element: name from
  // "name", program from the child "shader" ("vs", "fs"), then each child
  // "parameter" ("name", "type", "value", "global"). A parameter the program
  // lacks is skipped; one whose type differs from the program's uniform is
  // skipped with a warning; a global one is flagged and registered as a
  // global parameter (the first registration wins and takes this value).
  // Null, with an error, when the element names no program files.
  std::shared_ptr<Material> CreateMaterialFromXML(const pugi::xml_node& element);

  // Null when no global parameter has the name.
  SBParameter* GetGlobalParameter(const std::string& name);
  bool HasGlobalParameters() const { return !m_globals.empty(); }
  // Registers a global parameter of the type (zero value) unless the name is
  // taken; answers the registered one, or null when the name is taken by
  // another type (with a warning).
  SBParameter* RegisterGlobalParameter(const std::string& name, SBParameter::Type type);
  // The global values; the pointer is valid until the next registration.
  uint8_t* GetGlobalValueBlock() { return m_globalValues.data(); }

 private:
  MaterialManager() = default;

  // Looked up and replaced by name only (a GUI document registers one
  // material per widget), never walked in order, and never erased from:
  // entries point into it.
  std::unordered_map<std::string, std::shared_ptr<Material>> m_materials;
  std::vector<std::unique_ptr<SBParameter>> m_globals;
  std::map<std::string, size_t> m_globalIndex;
  std::vector<uint8_t> m_globalValues;
};

}  // namespace SB
