/*
 * An XML list from the resources becomes a map from names to materials, and model descriptions are
 * then answered with instances made from that map. Load has to run first: CreateMaterial only
 * chooses a name and a texture list from the colour channels and looks the name up, so with an
 * empty map it returns null. Textures come from the shared texture manager.
 */
#include "MaterialManager/MaterialFactory.h"

#include <vector>

#include <pugixml.hpp>

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBMaterials/SBMaterialManager.h"
#include "SBFramework/SBTexture/SBTextureManager.h"

void MaterialFactory::Load() {
  Print(LOG_INFO, "Reading material list: %s", m_listFile.c_str());
  SB::FileHandle file =
      SB::FileSystem::OpenFile(m_listFile.c_str(), SB::IFile::FILE_READ, SB::Location::Resources);
  if (!file.Valid()) {
    Print(LOG_ERROR, "Missing file: %s (%s:%d)", m_listFile.c_str(), __FILE__, __LINE__);
    return;
  }
  // An empty file skips the read and reaches the parser with no bytes, which pugixml reports as an
  // error, so it ends in the parse branch below.
  const size_t size = file.GetSize();
  std::vector<char> bytes(size);
  size_t read = 0;
  if (size && (!file.Read(bytes.data(), size, &read) || read != size)) {
    Print(LOG_ERROR, "Could not read %s whole; no material is loaded", m_listFile.c_str());
    return;
  }
  pugi::xml_document document;
  const pugi::xml_parse_result result = document.load_buffer(bytes.data(), bytes.size());
  if (!result) {
    // A half-built tree would give a silently partial material list.
    Print(LOG_ERROR, "%s does not parse: %s at offset %lld; no material is loaded",
          m_listFile.c_str(), result.description(), static_cast<long long>(result.offset));
    return;
  }
  // Without a "materials" root pugixml yields an empty range and the loop does nothing. The map is
  // not cleared first, and a repeated name replaces the earlier material.
  for (pugi::xml_node element : document.child("materials").children("material")) {
    const std::string name = element.attribute("name").value();
    std::shared_ptr<SB::Material> material =
        SB::MaterialManager::GetInstance().CreateMaterialFromXML(element);
    // Elements that give no material are left out, so the map holds no null entries.
    if (material) m_materials[name] = material;
  }
}

std::shared_ptr<SB::Material> MaterialFactory::GetMaterial(const std::string& name) const {
  auto it = m_materials.find(name);
  return it == m_materials.end() ? nullptr : it->second;
}

// The dot stays, because only three characters are cut: "wood.png" becomes "wood.pvr", while "ab"
// becomes "abpvr".
std::string MaterialFactory::TextureFileName(const std::string& name) {
  if (name.size() < 3) return name + "pvr";
  return name.substr(0, name.size() - 3) + "pvr";
}

std::shared_ptr<SB::MaterialInstance> MaterialFactory::CreateMaterial(
    const SB::SceneReader::MaterialDescription& description, const std::string&) {
  using SB::SceneReader;
  // An index past the end of the channel list reads as a default channel, so short descriptions
  // need no special case.
  auto channel = [&](size_t i) -> SceneReader::ColorChannel {
    return i < description.channels.size() ? description.channels[i] : SceneReader::ColorChannel();
  };
  const SceneReader::ColorChannel lightMap = channel(0), emissive = channel(1),
                                  diffuse = channel(2), glass = channel(8);

  std::string materialName;
  std::vector<std::string> textures;
  // The comparison is strict: an alpha of exactly 0.8 goes on to the next rule. Standing first,
  // this rule wins even when the diffuse channel has a texture.
  if (glass.kind == SceneReader::kColor && glass.color.a > 0.8f) {
    materialName = "GlassDisplay";
  } else if (diffuse.kind != SceneReader::kTexture) {
    materialName = "LitColor";
  } else if (emissive.kind == SceneReader::kTexture) {
    materialName = "UnlitTexture";
    textures = {emissive.texture};
  } else if (lightMap.kind == SceneReader::kTexture) {
    materialName = "LitTextureLightmap";
    textures = {diffuse.texture, lightMap.texture};
  } else {
    materialName = "LitTexture";
    textures = {diffuse.texture};
  }

  std::shared_ptr<SB::Material> material = GetMaterial(materialName);
  if (!material) {
    Print(LOG_WARNING, "Material %s is not defined in Materials.xml", materialName.c_str());
    return nullptr;
  }
  // Instances of one material share a name, such as "MaterialFactoryLitColor", so the name does
  // not identify a single instance.
  auto instance = material->CreateInstance("MaterialFactory" + materialName);
  for (const std::string& texture : textures)
    instance->AddTexture(
        SB::TextureManager::GetInstance().GetTexture(TextureFileName(texture), true));
  return instance;
}
