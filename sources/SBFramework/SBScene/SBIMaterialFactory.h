#pragma once
// What the model reader asks for each material of a model file: a material
// instance for its description. Implemented by MaterialFactory (the five
// materials of "Materials.xml"); tests may give their own.

#include <memory>
#include <string>

#include "SBFramework/SBMaterials/SBMaterial.h"
#include "SBFramework/SBScene/SBSceneReader.h"

namespace SB {

class IMaterialFactory {
 public:
  virtual ~IMaterialFactory() = default;
  // Null when no material fits; the model's proxies then draw nothing.
  virtual std::shared_ptr<MaterialInstance> CreateMaterial(
      const SceneReader::MaterialDescription& description, const std::string& materialName) = 0;
};

}  // namespace SB
