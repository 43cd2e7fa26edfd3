#pragma once
// The second half of SB::SceneReader::Load: a node tree from model data that
// SB::ModelFile::Parse has checked. Split out so that the fuzz target can
// build trees without a GL context.

#include <string>

#include "SBFramework/SBScene/SBModelFile.h"

namespace SB {

class IMaterialFactory;
class SceneNode;

namespace SceneBuild {

// A new node "root" (owned by the caller) with the data's nodes below it.
// Meshes are moved out of data. With uploadMeshes false the meshes keep their
// arrays in memory and no GL call is made; with factory null the proxies get
// no material (one warning). Messages name the model `name`.
SceneNode* Build(ModelFile::Data& data, const std::string& name, int flag,
                 IMaterialFactory* factory, bool uploadMeshes);

}  // namespace SceneBuild
}  // namespace SB
