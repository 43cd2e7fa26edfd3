#include <memory>
#include <string>

#include "FuzzBodies.h"
#include "SBFramework/SBScene/SBModel.h"
#include "SBFramework/SBScene/SBModelFile.h"
#include "SBFramework/SBScene/SBSceneBuild.h"
#include "SBFramework/SBScene/SBSceneNode.h"

namespace VelmoraFuzz {

namespace {

// Touches what callers read of every node: names, world transforms, the
// proxies' meshes and their vertex arrays.
void Walk(SB::SceneNode& node, SB::Model& model) {
  volatile float sink = node.GetWorldTransform()[3][0];
  (void)node.Find(node.GetName());
  for (const SB::RenderProxy& proxy : node.GetRenderProxies())
    if (proxy.GetMesh()) sink = sink + static_cast<float>(proxy.GetMesh()->GetFloatsPerVertex());
  (void)sink;
  for (int i = 0; i < node.GetChildCount(); ++i) Walk(*node.GetChild(i), model);
  model.AddNode(&node);
}

}  // namespace

void ModelReaderOneInput(const uint8_t* data, size_t size) {
  SB::ModelFile::Data model;
  std::string reason;
  if (!SB::ModelFile::Parse(data, size, model, reason)) return;
  // The meshes stay in memory: no GL context is needed.
  std::unique_ptr<SB::SceneNode> root(
      SB::SceneBuild::Build(model, "fuzz input", 1, nullptr, false));
  SB::Model list;
  Walk(*root, list);
  root->UpdateMaterials(true);
  list.Clear();
}

}  // namespace VelmoraFuzz
