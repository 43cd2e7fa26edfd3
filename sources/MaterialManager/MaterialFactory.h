#pragma once
// The engine's material factory: the named materials of "Materials.xml"
// (read once by Load), and for each material description of a model file an
// instance of one of five of them, with the textures the description names.
//
// Rules, first match wins: channel 8 a colour with alpha above 0.8 ->
// "GlassDisplay"; channel 2 not a texture -> "LitColor"; channel 1 a texture
// -> "UnlitTexture" (channel 1's texture); channel 0 a texture ->
// "LitTextureLightmap" (channel 2's texture, then channel 0's); otherwise
// "LitTexture" (channel 2's texture). Texture names have their last three
// characters replaced by "pvr" and are fetched from the texture cache with
// sRGB formats.
//
// A rule whose material "Materials.xml" lacks gives a null instance (with a
// warning); the model's proxies then draw nothing.
//
// Engine thread only.

#include <map>
#include <memory>
#include <string>

#include "SBFramework/SBMaterials/SBMaterial.h"
#include "SBFramework/SBScene/SBIMaterialFactory.h"

class MaterialFactory : public SB::IMaterialFactory {
 public:
  // listFile: the material list in the resources; the engine's is
  // "Materials.xml" (tests point elsewhere to read lists of their own).
  explicit MaterialFactory(std::string listFile = "Materials.xml")
      : m_listFile(std::move(listFile)) {}

  // Reads the material list from the resources. A missing file or one that
  // does not parse is reported and loads no material.
  void Load();

  std::shared_ptr<SB::MaterialInstance> CreateMaterial(
      const SB::SceneReader::MaterialDescription& description,
      const std::string& materialName) override;

  // The material loaded under the name; null when none.
  std::shared_ptr<SB::Material> GetMaterial(const std::string& name) const;
  size_t GetMaterialCount() const { return m_materials.size(); }

  // The texture file a description names: the last three characters
  // replaced by "pvr" ("pvr" appended to shorter names).
  static std::string TextureFileName(const std::string& name);

 private:
  std::string m_listFile;
  std::map<std::string, std::shared_ptr<SB::Material>> m_materials;
};
